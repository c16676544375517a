// The decoders' sandbox on Windows; see decode_sandbox.h. The decoding runs
// in the tool's own process: Windows has no fork, a child started anew
// would have to be handed the picture's bytes and hand back its pixels, and
// what would hold it (a restricted token, an AppContainer, a job's limits)
// cannot be tested under wine, which the Windows build is tested with
// (docs/windows.md says what this leaves uncontained). What it does hold is
// the memory: once the header has passed picture_decode's limits, a job
// object bounds the process's committed memory to what it holds and what
// that picture needs, as on Linux, so that a library that asks for more is
// refused its allocation and the import ends with the sandbox's line; the
// bound is lifted again for the layout and the write.
#include "decode_sandbox.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "large_buffer.h"
#include "picture_decode.h"
#include "picture_format.h"
#include "tool_failure.h"

namespace {

// The job that bounds this process, once made; none where the system
// refuses one.
HANDLE boundingJob = nullptr;
bool jobTried = false;

// Sets the bound on this process's committed memory: what it has now and
// `more`, or none where `more` is 0. False where no job can bound it.
bool boundCommittedMemory(std::uint64_t more)
{
    if (!jobTried) {
        jobTried = true;
        HANDLE job = CreateJobObjectW(nullptr, nullptr);
        if (job != nullptr && AssignProcessToJobObject(job, GetCurrentProcess()))
            boundingJob = job;
        else if (job != nullptr)
            CloseHandle(job);
    }
    if (boundingJob == nullptr)
        return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (more > 0) {
        PROCESS_MEMORY_COUNTERS_EX counters{};
        counters.cb = sizeof counters;
        if (!K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                                     sizeof counters))
            return false;
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit = SIZE_T(std::uint64_t(counters.PrivateUsage) + more);
    }
    return SetInformationJobObject(boundingJob, JobObjectExtendedLimitInformation, &limits, sizeof limits) != 0;
}

} // namespace

std::unique_ptr<DecodedPicture> decodeInSandbox(const unsigned char *data, std::size_t size, const std::string &name,
                                                const std::string &conversionCommand, Layout layout,
                                                const SandboxOutput &)
{
    refuseUnreadPicture(data, size, name, conversionCommand);
    const PictureFormat format = pictureFormatOf(data, size);
    std::unique_ptr<TextureLayoutJob> job;
    bool bounded = false;
    int width = 0, height = 0;
    try {
        decodePictureInto(format, data, size, name, anyPixelCount, usableMemoryBytes(),
                          [&](const PictureHeader &header) {
                              job.reset();
                              bounded = false;
                              boundCommittedMemory(0);
                              const std::uint64_t pixels =
                                  std::max(std::uint64_t(header.width) * std::uint64_t(header.height),
                                           header.decodedPixels);
                              // The picture, the decoder's working memory, the
                              // library's planes (up to 16 bytes a pixel) and its
                              // threads' stacks.
                              const std::uint64_t more = std::uint64_t(header.width) * header.height * 4 +
                                                         header.workingBytes + pixels * 16 +
                                                         (std::uint64_t(3 * usableCores() + 4) << 20) +
                                                         (std::uint64_t(256) << 20);
                              width = header.width;
                              height = header.height;
                              job = std::make_unique<TextureLayoutJob>(header.width, header.height,
                                                                       header.orientation, layout);
                              bounded = boundCommittedMemory(more);
                              return job->pictureRows();
                          });
    } catch (const std::bad_alloc &) {
        const bool overBound = bounded;
        boundCommittedMemory(0);
        if (overBound)
            throw refusalOf(name, format,
                            decoderLibraryName(format) + std::string(" needed more memory than the ") +
                                std::to_string(width) + " x " + std::to_string(height) + " picture it announces");
        throw refusalOf(name, format, "out of memory");
    } catch (...) {
        boundCommittedMemory(0);
        throw;
    }
    boundCommittedMemory(0);
    return std::make_unique<PictureDecodedHere>(std::move(job));
}

bool judgeInSandbox(const unsigned char *data, std::size_t size, bool whole, const std::string &name,
                    const std::string &conversionCommand)
{
    return judgePictureStart(data, size, whole, name, conversionCommand);
}
