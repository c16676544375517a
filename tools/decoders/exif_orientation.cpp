// The orientation tag of an EXIF block, read by libexif.
#include <libexif/exif-data.h>

#include <cstring>
#include <vector>

#include "picture_decoders.h"

int exifOrientation(const unsigned char *data, std::size_t size)
{
    if (data == nullptr || size == 0 || size > 0xFFFFFFFFu)
        return 1;
    // libexif finds the block after the "Exif\0\0" header or inside a JPEG;
    // PNG and WebP store it from the TIFF header on.
    static const unsigned char exifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    std::vector<unsigned char> framed;
    if (size >= 2 && (std::memcmp(data, "II", 2) == 0 || std::memcmp(data, "MM", 2) == 0)) {
        framed.assign(exifHeader, exifHeader + sizeof exifHeader);
        framed.insert(framed.end(), data, data + size);
        data = framed.data();
        size = framed.size();
    }
    ExifData *exif = exif_data_new_from_data(data, unsigned(size));
    if (exif == nullptr)
        return 1;
    int orientation = 1;
    if (ExifEntry *entry = exif_data_get_entry(exif, EXIF_TAG_ORIENTATION);
        entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components == 1 && entry->size >= 2 &&
        entry->data != nullptr) {
        const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif));
        if (value >= 1 && value <= 8)
            orientation = value;
    }
    exif_data_unref(exif);
    return orientation;
}
