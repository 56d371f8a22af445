// FindMatchingStart over a 64 MiB buffer of mixed card data with the shipped
// catalogue, one call per 512-byte sector as the Deep Scan makes them.
// Reports sectors per second (items_per_second) and bytes per second.
//
// The buffer holds, sector-aligned and repeated until it is full: the real
// camera files of the shared test data when they are there (JPEG, raw,
// video, audio), random sectors and zero sectors. Without the test data it
// is random and zero sectors with a few synthetic file starts.

#include <sigcat/sigcat.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace sigcat;

namespace {

constexpr std::size_t kBufferSize = 64u << 20;
constexpr std::size_t kSector = 512;

fs::path programFolder() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

fs::path testDataFolder() {
    if (const char* env = std::getenv("CAMRESCUE_TESTDATA")) return env;
    // build/bin -> the project -> its parent, where shared/testdata lives.
    return programFolder() / ".." / ".." / ".." / "shared" / "testdata";
}

std::vector<std::uint8_t> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Setup {
    std::vector<std::uint8_t> buffer;
    ComPtr<ISupportedFileTypes> catalogue;
    std::size_t realFiles = 0;
};

Setup& setup() {
    static Setup s = [] {
        Setup s;
        ComPtr<IClassFactory> factory;
        DllGetClassObject(CLSID_SupportedFileTypes, IID_IClassFactory, factory.putVoid());
        factory->CreateInstance(nullptr, IID_ISupportedFileTypes, s.catalogue.putVoid());
        s.catalogue->put_EditMode(VARIANT_FALSE);
        VARIANT_BOOL ok = VARIANT_FALSE;
        s.catalogue->LoadFromFile(BStr::fromUtf8((programFolder() / "settings.kqz").string()).get(), &ok);
        if (!ok) {
            std::fprintf(stderr, "settings.kqz not found beside the benchmark\n");
            std::exit(1);
        }
        s.catalogue->put_SectorSize(static_cast<LONG>(kSector));

        std::vector<std::vector<std::uint8_t>> files;
        const fs::path data = testDataFolder();
        for (const char* sub : {"jpeg", "raw", "video", "audio"}) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(data / sub, ec))
                if (e.is_regular_file()) files.push_back(readFile(e.path()));
        }
        s.realFiles = files.size();
        if (files.empty()) {  // synthetic starts
            files.push_back({0xFF, 0xD8, 0xFF, 0xE1, 0x10, 0x00, 'E', 'x', 'i', 'f'});
            files.push_back({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '});
            files.push_back({0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'm', 'p', '4', '2'});
        }
        std::mt19937 rng(7);
        s.buffer.reserve(kBufferSize);
        std::size_t next = 0;
        while (s.buffer.size() < kBufferSize) {
            const auto& f = files[next++ % files.size()];
            s.buffer.insert(s.buffer.end(), f.begin(), f.end());
            s.buffer.resize((s.buffer.size() + kSector - 1) / kSector * kSector, 0);
            for (int i = 0; i < 64; ++i) s.buffer.push_back(static_cast<std::uint8_t>(rng()));  // a random run
            s.buffer.resize(s.buffer.size() + kSector * 16 - 64, 0);                            // then zeros
            for (std::size_t i = 0; i < 8 * kSector; ++i) s.buffer.push_back(static_cast<std::uint8_t>(rng()));
        }
        s.buffer.resize(kBufferSize);
        return s;
    }();
    return s;
}

void BM_FindMatchingStart(benchmark::State& state) {
    Setup& s = setup();
    ByteArrayView view(s.buffer);
    std::int64_t matches = 0;
    for (auto _ : state) {
        ComPtr<IFileSignature> sig;
        BStr ext;
        for (std::size_t pos = 0; pos < s.buffer.size(); pos += kSector) {
            VARIANT_BOOL m = VARIANT_FALSE;
            s.catalogue->FindMatchingStart(view.variant(), static_cast<LONG>(pos), sig.inOut(), ext.inOut(), &m);
            matches += m != 0;
        }
    }
    const std::int64_t sectors = static_cast<std::int64_t>(s.buffer.size() / kSector);
    state.SetItemsProcessed(state.iterations() * sectors);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.buffer.size()));
    state.counters["starts_per_pass"] = static_cast<double>(matches) / static_cast<double>(state.iterations());
    state.counters["real_files"] = static_cast<double>(s.realFiles);
}
BENCHMARK(BM_FindMatchingStart)->Unit(benchmark::kMillisecond);

// The end search of a JPEG signature at every sector, as the carver runs it
// while a file is open.
void BM_MatchesEndJpeg(benchmark::State& state) {
    Setup& s = setup();
    ByteArrayView view(s.buffer);
    std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE1};
    ByteArrayView jpegView(jpeg);
    ComPtr<IFileSignature> sig;
    BStr ext;
    VARIANT_BOOL m = VARIANT_FALSE;
    s.catalogue->FindMatchingStart(jpegView.variant(), 0, sig.inOut(), ext.inOut(), &m);
    if (!m) {
        state.SkipWithError("no JPEG signature in the catalogue");
        return;
    }
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < s.buffer.size(); pos += kSector) {
            LONG end = 0;
            VARIANT_BOOL e = VARIANT_FALSE;
            sig->MatchesEnd(view.variant(), static_cast<LONG>(pos), static_cast<LONG>(pos), &end, &e);
            benchmark::DoNotOptimize(e);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.buffer.size() / kSector));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.buffer.size()));
}
BENCHMARK(BM_MatchesEndJpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
