// Where the time of one picture import goes, stage by stage, for the
// pictures named on the command line: reading the file, decoding it, and
// writing the texture file as is (the decoded rows as they are) and upright
// (laid out on the way).
//   import_benchmark [Google Benchmark options] PICTURE...
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "file_input.h"
#include "picture_decode.h"

namespace {

void readStage(benchmark::State &state, const std::string &path)
{
    for (auto _ : state) {
        const InputBytes bytes = readWholeInput(path);
        benchmark::DoNotOptimize(bytes.data());
    }
}

void decodeStage(benchmark::State &state, const std::string &path)
{
    const InputBytes bytes = readWholeInput(path);
    for (auto _ : state) {
        const auto texture = decodePicture(bytes.data(), bytes.size(), path, "", Layout::upright);
        benchmark::DoNotOptimize(texture->pictureRows());
    }
}

void writeStage(benchmark::State &state, const std::string &path, Layout layout)
{
    const InputBytes bytes = readWholeInput(path);
    const auto texture = decodePicture(bytes.data(), bytes.size(), path, "", layout);
    const std::string output = path + ".benchmark.dat";
    for (auto _ : state) {
        std::FILE *out = std::fopen(output.c_str(), "wb");
        texture->finish(out);
        std::fclose(out);
    }
    std::remove(output.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    for (int k = 1; k < argc; k++) {
        const std::string path = argv[k];
        benchmark::RegisterBenchmark(("read/" + path).c_str(), readStage, path)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode/" + path).c_str(), decodeStage, path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("write as is/" + path).c_str(), writeStage, path, Layout::asIs)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("lay out and write upright/" + path).c_str(), writeStage, path, Layout::upright)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
