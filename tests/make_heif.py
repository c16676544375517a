#!/usr/bin/env python3
"""Writes HEIF files (HEIC or AVIF) of the kinds that Debian's encoders cannot
write, from pictures that they did code: a grid of tiles as phones write their
photographs, rotation, mirroring and a clean aperture, an EXIF orientation,
and sizes that lie.

Each INPUT is a file of one coded picture, as heif-enc or avifenc writes it.
Its primary item's coded data (found through iloc) and its hvcC or av1C,
ispe, colr and pixi properties are taken over byte for byte: nothing is
decoded or coded again. An alpha or depth picture beside it, and its own
irot, imir or clap, are left out.

  make_heif.py [--grid COLSxROWS --size WxH | --overlay WxH --at X,Y...]
               [--irot N] [--imir N] [--clap WN,WD,HN,HD,HON,HOD,VON,VOD]
               [--exif-orientation N] [--ispe WxH] [--tile-ispe K=WxH]...
               [--grid-data idat|mdat] [--nest N] [hostile options]
               [--unchecked] -o OUT INPUT...

writes OUT, an HEIC or, where the inputs are AV1, an AVIF:

  - with --grid, the primary item is a 'grid' whose ImageGrid (in idat, or
    in mdat with --grid-data mdat) has COLS columns, ROWS rows and an output
    size of WxH; its tiles are the INPUTs, in rows from the top left, as
    hidden items named by its 'dimg' reference in that order. The grid item
    carries an ispe of WxH and the first tile's colr and pixi. Without
    --grid there must be one INPUT, and it is the primary item itself;
  - --irot N (N anticlockwise quarter turns), --imir N (axis N: in libheif
    1.15 and libavif 0.11, 1 flips left to right and 0 top to bottom) and
    --clap (the clean aperture's eight numbers: width, height, horizontal
    and vertical offset of its centre, each as numerator and denominator)
    are put on the primary item in the order they are given, and may repeat;
  - --exif-orientation N adds an 'Exif' item describing the primary (cdsc):
    a 4-byte offset of 0, then a big-endian TIFF header and one IFD that
    holds the orientation tag (0x0112) of value N;
  - --ispe WxH gives the primary item that ispe instead of its real size;
    --tile-ispe K=WxH does the same for tile K (1 is the first INPUT);
  - with --overlay, the primary item is an 'iovl' of a canvas of WxH (its
    fill colour opaque white) on which each INPUT is placed at the X,Y of
    its --at, in order;
  - --nest N puts what would be the primary item inside N grids of one
    tile, each of its size, the outermost the primary item.

The hostile options write files that can be read two ways, or that claim
what they do not hold:

  - --iinf-count N: iinf counts N entries, whatever it holds;
    --extra-infe K=TYPE: after its entries, one more for item K (1 is the
    primary item, or the first INPUT), of TYPE;
  - --earlier-grid-size WxH: the grid has a second iloc entry, before its
    own, whose ImageGrid says WxH;
  - --data-twice: each INPUT's item holds its data twice, in two extents;
  - --empty-data: the first INPUT's item has no data (no extent);
  - --extent-past-end N: the last item's extent claims N bytes more than
    it holds, past the end of the file;
  - --short-ispe: the primary item's ispe holds its width alone;
  - --second-ispe WxH: the primary item has a second ispe, of WxH, after
    its own.

Unless --unchecked is given, the grid must add up (as many inputs as cells,
tiles of one size that cover the output size, with less than a tile left
over in each direction), the codecs must agree, and the EXIF orientation
must be 1 to 8; with it, hostile files can be written.

  make_heif.py photo-grid --size WxH [--tile N] [--quality Q] [--avif]
               [--jobs N] [the options above but --grid] -o OUT SOURCE

cuts SOURCE (any picture ImageMagick's convert reads, scaled to WxH if it is
not that size) into tiles of N x N (512 by default, as Apple's phones do),
padding the last row and column, codes them with heif-enc at quality Q (80
by default) as 8-bit pictures, several at a time, and writes OUT from them
as a grid of output size WxH.
"""
import argparse
import concurrent.futures
import os
import struct
import subprocess
import sys
import tempfile

CODECS = {b"hvc1": b"hvcC", b"av01": b"av1C"}  # item type: its decoder configuration
BRANDS = {b"hvc1": (b"heic", [b"mif1", b"heic", b"miaf"]), b"av01": (b"avif", [b"avif", b"mif1", b"miaf"])}


# --- reading -----------------------------------------------------------------

def boxes(data, start, end):
    """Yields (type, start of payload, end) of the boxes in data[start:end]."""
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            size, header = struct.unpack(">Q", data[at + 8:at + 16])[0], 16
        elif size == 0:
            size = end - at
        if size < header or at + size > end:
            raise ValueError(f"box {kind!r} at {at} runs past its parent")
        yield kind, at + header, at + size
        at += size


def children(data, start, end):
    return {kind: (payload, stop) for kind, payload, stop in boxes(data, start, end)}


def uint(data, at, size):
    return int.from_bytes(data[at:at + size], "big")


class Picture:
    """The primary item of a file of one coded picture."""

    def __init__(self, path):
        data = open(path, "rb").read()
        if data[4:8] != b"ftyp":
            raise ValueError(f"{path}: not a HEIF file (it does not start with an ftyp box)")
        top = children(data, 0, len(data))
        if b"meta" not in top:
            raise ValueError(f"{path}: no meta box")
        meta = children(data, top[b"meta"][0] + 4, top[b"meta"][1])
        for needed in (b"pitm", b"iinf", b"iloc", b"iprp"):
            if needed not in meta:
                raise ValueError(f"{path}: no {needed.decode()} box")
        at = meta[b"pitm"][0]
        primary = uint(data, at + 4, 2 if data[at] == 0 else 4)
        self.item_type = self._item_type(data, *meta[b"iinf"], primary)
        if self.item_type not in CODECS:
            raise ValueError(f"{path}: the primary item is of type {self.item_type!r}, not a coded picture")
        idat = meta.get(b"idat", (0, 0))[0]
        self.data = self._item_data(data, meta[b"iloc"][0], idat, primary)
        self.properties = self._properties(data, *meta[b"iprp"], primary)
        wanted = CODECS[self.item_type]
        for needed in (wanted, b"ispe"):
            if needed not in self.properties:
                raise ValueError(f"{path}: the primary item has no {needed.decode()} property")
        self.width, self.height = struct.unpack(">II", self.properties[b"ispe"][12:20])

    @staticmethod
    def _item_type(data, start, end, wanted):
        version = data[start]
        at = start + 4 + (2 if version == 0 else 4)
        for kind, payload, stop in boxes(data, at, end):
            if kind == b"infe" and data[payload] >= 2:
                id_size = 2 if data[payload] == 2 else 4
                if uint(data, payload + 4, id_size) == wanted:
                    at = payload + 4 + id_size + 2
                    return bytes(data[at:at + 4])
        raise ValueError(f"no infe for item {wanted}")

    @staticmethod
    def _item_data(data, at, idat, wanted):
        version = data[at]
        offset_size, length_size = data[at + 4] >> 4, data[at + 4] & 15
        base_size, index_size = data[at + 5] >> 4, (data[at + 5] & 15) if version else 0
        at += 6
        count_size = 2 if version < 2 else 4
        count, at = uint(data, at, count_size), at + count_size
        for _ in range(count):
            item, at = uint(data, at, count_size), at + count_size
            method = 0
            if version:
                method, at = uint(data, at, 2) & 15, at + 2
            at += 2  # data_reference_index
            base, at = uint(data, at, base_size), at + base_size
            extents, at = uint(data, at, 2), at + 2
            pieces = []
            for _ in range(extents):
                at += index_size
                offset, at = uint(data, at, offset_size), at + offset_size
                length, at = uint(data, at, length_size), at + length_size
                origin = base + offset + (idat if method == 1 else 0)
                pieces.append(data[origin:origin + length])
            if item == wanted:
                if method not in (0, 1):
                    raise ValueError(f"item {item}: construction method {method} is not read here")
                return b"".join(pieces)
        raise ValueError(f"no iloc entry for item {wanted}")

    @staticmethod
    def _properties(data, start, end, wanted):
        """The item's properties of the kinds taken over, as whole boxes."""
        iprp = children(data, start, end)
        listed = [(kind, data[payload - 8:stop]) for kind, payload, stop in boxes(data, *iprp[b"ipco"])]
        at = iprp[b"ipma"][0]
        version, flags = data[at], uint(data, at + 1, 3)
        count, at = uint(data, at + 4, 4), at + 8
        found = {}
        for _ in range(count):
            id_size = 2 if version == 0 else 4
            item, at = uint(data, at, id_size), at + id_size
            associations, at = data[at], at + 1
            for _ in range(associations):
                if flags & 1:
                    index, at = uint(data, at, 2) & 0x7FFF, at + 2
                else:
                    index, at = data[at] & 0x7F, at + 1
                if item == wanted and index:
                    kind, whole = listed[index - 1]
                    if kind in (b"hvcC", b"av1C", b"ispe", b"colr", b"pixi"):
                        found.setdefault(kind, bytes(whole))
        return found


# --- writing -----------------------------------------------------------------

def box(kind, payload=b""):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def full_box(kind, version, flags, payload=b""):
    return box(kind, bytes([version]) + flags.to_bytes(3, "big") + payload)


def ispe(width, height):
    return full_box(b"ispe", 0, 0, struct.pack(">II", width, height))


def exif_with_orientation(orientation):
    """An Exif item's payload: the offset of the TIFF header (0), then a
    big-endian TIFF header and IFD0 with one entry, the orientation."""
    entry = struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0)  # SHORT, left-justified
    return struct.pack(">I", 0) + b"MM\0*" + struct.pack(">I", 8) + struct.pack(">H", 1) + entry + struct.pack(">I", 0)


class Item:
    def __init__(self, kind, data, properties=(), hidden=False, in_idat=False):
        self.kind, self.data, self.hidden, self.in_idat = kind, data, hidden, in_idat
        self.properties = list(properties)  # (whole box, essential)
        self.id = 0
        # Its data as iloc lists it: the extents' lengths (None: one extent
        # of all of it), and bytes the last extent claims past its data.
        self.extents = None
        self.overrun = 0
        # Data for another iloc entry of this item, listed before its own.
        self.earlier_data = None


def heif_file(items, primary, references, brands, iinf_count=None, extra_infe=()):
    """The whole file: ftyp, meta (with idat) and mdat. references are
    (type, from item, [to items]); iinf_count is the count iinf gives, if
    not that of its entries, and extra_infe (item, type) entries follow."""
    for number, item in enumerate(items, 1):
        item.id = number
    ipco = []  # each property once, however many items have it
    for item in items:
        for whole, _ in item.properties:
            if whole not in ipco:
                ipco.append(whole)
    ipma, wide = b"", len(ipco) > 127  # wide: indices of 15 bits
    for item in items:
        ipma += struct.pack(">HB", item.id, len(item.properties))
        for whole, essential in item.properties:
            index = ipco.index(whole) + 1
            ipma += struct.pack(">H", index | essential << 15) if wide else bytes([index | essential << 7])
    iprp = box(b"iprp", box(b"ipco", b"".join(ipco)) + full_box(b"ipma", 0, 1 if wide else 0,
                                                                 struct.pack(">I", len(items)) + ipma))
    entries = [(item.id, item.kind, item.hidden) for item in items]
    entries += [(number, kind, False) for number, kind in extra_infe]
    iinf = full_box(b"iinf", 0, 0, struct.pack(">H", len(items) if iinf_count is None else iinf_count) + b"".join(
        full_box(b"infe", 2, 1 if hidden else 0, struct.pack(">HH4s", number, 0, kind) + b"\0")
        for number, kind, hidden in entries))
    iref = b""
    if references:
        iref = full_box(b"iref", 0, 0, b"".join(
            box(kind, struct.pack(">HH", source.id, len(targets)) + b"".join(struct.pack(">H", t.id) for t in targets))
            for kind, source, targets in references))
    idat_items = [item for item in items if item.in_idat]
    idat = box(b"idat", b"".join((item.earlier_data or b"") + item.data for item in idat_items)) if idat_items else b""
    ftyp = box(b"ftyp", brands[0] + struct.pack(">I", 0) + b"".join(brands[1]))
    hdlr = full_box(b"hdlr", 0, 0, struct.pack(">I4s12x", 0, b"pict") + b"\0")
    pitm = full_box(b"pitm", 0, 0, struct.pack(">H", primary.id))

    def iloc(mdat_start):
        entries, count, in_mdat, in_idat = b"", 0, mdat_start, 0
        for item in items:
            if item.earlier_data is not None:  # only in idat
                entries += struct.pack(">HHHHII", item.id, 1, 0, 1, in_idat, len(item.earlier_data))
                count, in_idat = count + 1, in_idat + len(item.earlier_data)
            if item.in_idat:
                method, offset, in_idat = 1, in_idat, in_idat + len(item.data)
            else:
                method, offset, in_mdat = 0, in_mdat, in_mdat + len(item.data)
            lengths = [len(item.data)] if item.extents is None else item.extents
            lengths = lengths[:-1] + [lengths[-1] + item.overrun] if lengths else lengths
            entries += struct.pack(">HHHH", item.id, method, 0, len(lengths))
            for length in lengths:
                entries += struct.pack(">II", offset, length)
                offset += length
            count += 1
        return full_box(b"iloc", 1, 0, bytes([0x44, 0x00]) + struct.pack(">H", count) + entries)

    def meta(mdat_start):
        return full_box(b"meta", 0, 0, hdlr + pitm + iloc(mdat_start) + iinf + iref + iprp + idat)

    mdat_start = len(ftyp) + len(meta(0)) + 8  # iloc's fields are of fixed size
    mdat = box(b"mdat", b"".join(item.data for item in items if not item.in_idat))
    return ftyp + meta(mdat_start) + mdat


def transformation(kind, value):
    """A transformative property, as (whole box, essential)."""
    if kind == "irot":
        return box(b"irot", bytes([value & 3])), True
    if kind == "imir":
        return box(b"imir", bytes([value & 1])), True
    return box(b"clap", struct.pack(">IIIIiIiI", *value)), True


def build(pictures, grid=None, size=None, transforms=(), exif_orientation=None, primary_ispe=None,
          tile_ispes=None, grid_in_mdat=False, checked=True, overlay=None, offsets=(), nest=0, iinf_count=None,
          extra_infe=(), earlier_grid_size=None, data_twice=False, empty_data=False, overrun=0, short_ispe=False,
          second_ispe=None):
    """The bytes of a HEIF file made of pictures (a list of Picture); see the
    docstring at the top for what each argument does."""
    tile_ispes = tile_ispes or {}
    first = pictures[0]
    if overlay is not None:
        if grid is not None:
            raise ValueError("a primary item is a grid or an overlay, not both")
        if len(offsets) != len(pictures):
            raise ValueError(f"an overlay of {len(pictures)} inputs takes as many --at, not {len(offsets)}")
    if checked:
        if any(p.item_type != first.item_type for p in pictures):
            raise ValueError("the inputs are not all of one codec")
        if exif_orientation is not None and not 1 <= exif_orientation <= 8:
            raise ValueError("an EXIF orientation is 1 to 8")
        if grid is None and overlay is None and len(pictures) != 1:
            raise ValueError("without --grid or --overlay there is one input")
        if grid is not None:
            columns, rows = grid
            width, height = size
            if len(pictures) != columns * rows:
                raise ValueError(f"a grid of {columns}x{rows} takes {columns * rows} inputs, not {len(pictures)}")
            if any((p.width, p.height) != (first.width, first.height) for p in pictures):
                raise ValueError("the tiles are not all of one size")
            if not ((columns - 1) * first.width < width <= columns * first.width
                    and (rows - 1) * first.height < height <= rows * first.height):
                raise ValueError(f"{columns}x{rows} tiles of {first.width}x{first.height} do not make {width}x{height}")
    if grid is not None and not (1 <= grid[0] <= 256 and 1 <= grid[1] <= 256):
        raise ValueError("an ImageGrid has 1 to 256 columns and rows")
    config = CODECS[first.item_type]
    items, references = [], []
    for number, picture in enumerate(pictures, 1):
        shape = tile_ispes.get(number)
        properties = [(picture.properties[config], True),
                      (ispe(*shape) if shape else picture.properties[b"ispe"], False)]
        properties += [(picture.properties[k], False) for k in (b"colr", b"pixi") if k in picture.properties]
        items.append(Item(picture.item_type, picture.data, properties, hidden=grid is not None or overlay is not None))
    if data_twice:
        for item in items:
            item.data, item.extents = item.data * 2, [len(item.data)] * 2
    if empty_data:
        items[0].data, items[0].extents = b"", []
    items[-1].overrun = overrun
    if overlay is not None:
        width, height = overlay
        wide = max(overlay) > 0xFFFF or any(not -0x8000 <= n < 0x8000 for at in offsets for n in at)
        layout = struct.pack(">BB4H", 0, 1 if wide else 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF) + \
            struct.pack(">II" if wide else ">HH", width, height) + \
            b"".join(struct.pack(">ii" if wide else ">hh", *at) for at in offsets)
        properties = [(ispe(*(primary_ispe or overlay)), False)]
        properties += [(first.properties[k], False) for k in (b"colr", b"pixi") if k in first.properties]
        primary = Item(b"iovl", layout, properties, in_idat=not grid_in_mdat)
        items.insert(0, primary)
        references.append((b"dimg", primary, items[1:]))
    elif grid is None:
        primary = items[0]
        if primary_ispe:
            primary.properties[1] = (ispe(*primary_ispe), False)
    else:
        columns, rows = grid
        width, height = size
        wide = width > 0xFFFF or height > 0xFFFF
        layout = struct.pack(">BBBB", 0, 1 if wide else 0, rows - 1, columns - 1) + \
            struct.pack(">II" if wide else ">HH", width, height)
        properties = [(ispe(*(primary_ispe or size)), False)]
        properties += [(first.properties[k], False) for k in (b"colr", b"pixi") if k in first.properties]
        primary = Item(b"grid", layout, properties, in_idat=not grid_in_mdat)
        if earlier_grid_size is not None:
            primary.earlier_data = layout[:4] + struct.pack(">II" if wide else ">HH", *earlier_grid_size)
            primary.in_idat = True
        items.insert(0, primary)
        references.append((b"dimg", primary, items[1:]))
    for _ in range(nest):
        # A grid of one tile around what was the primary item, of its size.
        inner = primary
        shown = next(struct.unpack(">II", whole[12:20]) for whole, _ in inner.properties if whole[4:8] == b"ispe")
        inner.hidden = True
        layout = struct.pack(">BBBB", 0, 1, 0, 0) + struct.pack(">II", *shown)
        primary = Item(b"grid", layout, [(ispe(*shown), False)], in_idat=True)
        items.insert(0, primary)
        references.append((b"dimg", primary, [inner]))
    if short_ispe:
        at = next(k for k, (whole, _) in enumerate(primary.properties) if whole[4:8] == b"ispe")
        primary.properties[at] = (full_box(b"ispe", 0, 0, primary.properties[at][0][16:20]), False)
    if second_ispe:
        primary.properties.append((ispe(*second_ispe), False))
    primary.properties += [transformation(kind, value) for kind, value in transforms]
    if exif_orientation is not None:
        exif = Item(b"Exif", exif_with_orientation(exif_orientation))
        items.append(exif)
        references.append((b"cdsc", exif, [primary]))
    return heif_file(items, primary, references, BRANDS[first.item_type], iinf_count, extra_infe)


# --- the command line --------------------------------------------------------

def pair(text, separator="x"):
    try:
        first, second = text.split(separator)
        return int(first), int(second)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not N{separator}M")


def tile_ispe(text):
    number, _, shape = text.partition("=")
    if not number.isdigit():
        raise argparse.ArgumentTypeError(f"{text!r} is not K=WxH")
    return int(number), pair(shape)


def extra_infe(text):
    number, _, kind = text.partition("=")
    if not number.isdigit() or len(kind) != 4:
        raise argparse.ArgumentTypeError(f"{text!r} is not K=TYPE, TYPE four characters")
    return int(number), kind.encode()


def clap(text):
    numbers = text.split(",")
    if len(numbers) != 8:
        raise argparse.ArgumentTypeError("a clap is eight numbers: WN,WD,HN,HD,HON,HOD,VON,VOD")
    return [int(n) for n in numbers]


class InOrder(argparse.Action):
    """Keeps --irot, --imir and --clap in one list, in the order given."""

    def __call__(self, parser, namespace, value, option):
        namespace.transforms = (namespace.transforms or []) + [(self.dest, value)]


def common_options(parser):
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("--irot", type=int, choices=range(4), action=InOrder)
    parser.add_argument("--imir", type=int, choices=range(2), action=InOrder)
    parser.add_argument("--clap", type=clap, action=InOrder)
    parser.add_argument("--exif-orientation", type=int)
    parser.add_argument("--ispe", type=pair, help="the primary item's ispe, if not its real size")
    parser.add_argument("--tile-ispe", type=tile_ispe, action="append", default=[])
    parser.add_argument("--grid-data", choices=("idat", "mdat"), default="idat")
    parser.add_argument("--nest", type=int, default=0)
    parser.add_argument("--iinf-count", type=int)
    parser.add_argument("--extra-infe", type=extra_infe, action="append", default=[])
    parser.add_argument("--earlier-grid-size", type=pair)
    parser.add_argument("--data-twice", action="store_true")
    parser.add_argument("--empty-data", action="store_true")
    parser.add_argument("--extent-past-end", type=int, default=0)
    parser.add_argument("--short-ispe", action="store_true")
    parser.add_argument("--second-ispe", type=pair)
    parser.add_argument("--unchecked", action="store_true")
    parser.set_defaults(transforms=[])


def write(options, pictures, grid, size, overlay=None, offsets=()):
    data = build(pictures, grid, size, options.transforms, options.exif_orientation, options.ispe,
                 dict(options.tile_ispe), options.grid_data == "mdat", not options.unchecked, overlay, offsets,
                 options.nest, options.iinf_count, options.extra_infe, options.earlier_grid_size,
                 options.data_twice, options.empty_data, options.extent_past_end, options.short_ispe,
                 options.second_ispe)
    with open(options.output, "wb") as out:
        out.write(data)


def photo_grid(arguments):
    parser = argparse.ArgumentParser(prog="make_heif.py photo-grid")
    parser.add_argument("--size", type=pair, required=True)
    parser.add_argument("--tile", type=int, default=512)
    parser.add_argument("--quality", type=int, default=80)
    parser.add_argument("--avif", action="store_true")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("source")
    common_options(parser)
    options = parser.parse_args(arguments)
    width, height = options.size
    columns, rows = -(-width // options.tile), -(-height // options.tile)
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["convert", options.source, "-resize", f"{width}x{height}!", "-background", "black",
                        "-gravity", "northwest", "-extent", f"{columns * options.tile}x{rows * options.tile}",
                        "-crop", f"{options.tile}x{options.tile}", "+repage", "-depth", "8",
                        "-define", "png:compression-level=1", "PNG24:" + os.path.join(scratch, "tile-%04d.png")], check=True)
        names = [os.path.join(scratch, f"tile-{k:04d}") for k in range(columns * rows)]
        suffix = ".avif" if options.avif else ".heic"

        def code(name):
            subprocess.run(["heif-enc", "-q", str(options.quality), "-o", name + suffix, name + ".png"],
                           check=True, stdout=subprocess.DEVNULL)
            return Picture(name + suffix)

        with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
            pictures = list(pool.map(code, names))
    write(options, pictures, (columns, rows), options.size)


def main(arguments):
    if arguments[:1] == ["photo-grid"]:
        return photo_grid(arguments[1:])
    parser = argparse.ArgumentParser(prog="make_heif.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--grid", type=pair, help="COLSxROWS")
    parser.add_argument("--size", type=pair, help="the grid's output size, WxH")
    parser.add_argument("--overlay", type=pair, help="the overlay's canvas, WxH")
    parser.add_argument("--at", type=lambda text: pair(text, ","), action="append", default=[])
    parser.add_argument("inputs", nargs="+")
    common_options(parser)
    options = parser.parse_args(arguments)
    if (options.grid is None) != (options.size is None):
        parser.error("--grid and --size go together")
    write(options, [Picture(path) for path in options.inputs], options.grid, options.size, options.overlay,
          options.at)


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except (ValueError, struct.error, OSError, subprocess.CalledProcessError) as failure:
        sys.exit(f"make_heif.py: {failure}")
