// Checking a signed 20 MiB code archive at start-up, against a plain SHA-512
// of the same file, in the same run. Both read the file whole first, as the
// code loading does; the check then walks the zip, hashes every entry's
// stored bytes and checks one Ed25519 signature, so hashing should be nearly
// all of its cost. The archive holds 64 KiB entries of text that deflate
// shrinks by about a quarter (precompiled chunks and data tables compress
// little), so the file is about 20 MiB.
//
//   bench_code_signature_bench [--mib N] [Google Benchmark flags]
// The last lines give the check's speed as a share of the plain hash's.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/code_signature.h"

namespace fs = std::filesystem;

namespace {

struct Fixture {
    fs::path dir;
    fs::path archive;
    std::optional<script::CodeKey> publicKey;
    std::size_t fileBytes = 0;

    explicit Fixture(std::size_t mib) {
        dir = fs::temp_directory_path() / ("virelune-signature-bench-" + std::to_string(std::random_device()()));
        fs::create_directories(dir);
        archive = dir / "luacode.unity3d";

        EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        if (!raw) throw std::runtime_error("cannot make a key");
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, &EVP_PKEY_free);
        auto pem = [&](bool isPrivate) {
            std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
            isPrivate ? PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)
                      : PEM_write_bio_PUBKEY(bio.get(), key.get());
            char* data = nullptr;
            long size = BIO_get_mem_data(bio.get(), &data);
            return std::string(data, static_cast<std::size_t>(size));
        };

        // Base64-like text: deflate keeps about three quarters of it.
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::mt19937_64 rng(7);
        const std::size_t entrySize = 64 * 1024;
        const std::size_t count = mib * 1024 * 1024 * 4 / 3 / entrySize;
        std::vector<std::string> contents(count);
        for (auto& c : contents) {
            c.resize(entrySize);
            for (char& ch : c) ch = alphabet[rng() % 64];
        }
        int code = 0;
        zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (!zip) throw std::runtime_error("cannot create the archive");
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = "Assets/LuaCode/Game/Module" + std::to_string(i) + ".bytes";
            zip_source_t* src = zip_source_buffer(zip, contents[i].data(), contents[i].size(), 0);
            if (!src || zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0)
                throw std::runtime_error("cannot add " + name);
        }
        if (zip_close(zip) != 0) throw std::runtime_error("cannot write the archive");
        script::SignCodeArchiveFile(archive, script::CodeKey::PrivateFromPem(pem(true)));
        publicKey = script::CodeKey::PublicFromPem(pem(false));
        fileBytes = fs::file_size(archive);
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture* g_fixture = nullptr;

void Sha512OfFile(benchmark::State& state) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        const std::string bytes = script::ReadWholeFile(g_fixture->archive);
        unsigned int size = 0;
        if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha512(), nullptr) != 1)
            state.SkipWithError("SHA-512 failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_fixture->fileBytes));
}

void VerifyCodeArchive(benchmark::State& state) {
    for (auto _ : state) {
        const std::string bytes = script::ReadWholeFile(g_fixture->archive);
        const script::CodeCheck check = script::VerifyCodeArchive(bytes, *g_fixture->publicKey);
        if (!check.ok) state.SkipWithError(check.reason.c_str());
        benchmark::DoNotOptimize(check);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_fixture->fileBytes));
}

BENCHMARK(Sha512OfFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VerifyCodeArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's time per iteration, to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                best_[run.run_name.function_name].push_back(run.real_accumulated_time / run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Median(const std::string& name) {
        auto& v = best_[name];
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> best_;
};

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = 20;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mib") == 0 && i + 1 < argc) {
            mib = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    Fixture fixture(mib);
    g_fixture = &fixture;
    std::printf("archive: %.1f MiB\n", static_cast<double>(fixture.fileBytes) / (1024.0 * 1024.0));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double hash = reporter.Median("Sha512OfFile"), verify = reporter.Median("VerifyCodeArchive");
    if (hash > 0 && verify > 0)
        std::printf("median: SHA-512 of the file %.2f ms, signature check %.2f ms; check speed = %.2f of the hash's\n",
                    hash * 1e3, verify * 1e3, hash / verify);
    benchmark::Shutdown();
    return 0;
}
