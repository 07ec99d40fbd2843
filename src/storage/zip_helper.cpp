// The .lzma container: a properties byte (lc, lp, pb), a 32-bit dictionary
// size, a 64-bit uncompressed size (all bits set: unknown), then LZMA1 data.
//
// We read the header ourselves and run liblzma's raw LZMA1 decoder on the
// rest, rather than its ".lzma" decoder, because the container's rules are
// not quite that decoder's: a short header is padded with zero bytes, the size
// field is an unsigned count at which we simply stop (any bytes after it are
// ignored, and so is whatever follows an end marker), and an end marker is
// accepted wherever it comes, also before the count is reached.
#include "storage/zip_helper.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace {

constexpr size_t kHeaderSize = 13;
constexpr size_t kInputChunk = 64u << 10;
constexpr size_t kOutputChunk = 256u << 10;
constexpr size_t kOutputBuffers = 3;
constexpr uint64_t kUnknownSize = UINT64_MAX;

std::runtime_error ErrnoError(const char* what, const std::string& path) {
    return std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(errno));
}

uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t LoadLe64(const uint8_t* p) { return uint64_t(LoadLe32(p)) | uint64_t(LoadLe32(p + 4)) << 32; }

class MemoryInput final : public ZipInputStream {
public:
    explicit MemoryInput(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    std::span<const uint8_t> Next() override { return std::exchange(bytes_, {}); }

private:
    std::span<const uint8_t> bytes_;
};

class FileInput final : public ZipInputStream {
public:
    FileInput(int fd, std::string path) : fd_(fd), path_(std::move(path)), buffer_(new uint8_t[kInputChunk]) {}
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;
    ~FileInput() override {
        if (fd_ >= 0) ::close(fd_);
    }

    std::span<const uint8_t> Next() override {
        ssize_t n;
        do {
            n = ::read(fd_, buffer_.get(), kInputChunk);
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw ErrnoError("cannot read", path_);
        return {buffer_.get(), size_t(n)};
    }

    void Close() override {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_;
    std::string path_;
    std::unique_ptr<uint8_t[]> buffer_;
};

class FileOutput final : public ZipOutputStream {
public:
    FileOutput(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;
    ~FileOutput() override {
        if (fd_ >= 0) ::close(fd_);
    }

    void Write(std::span<const uint8_t> bytes) override {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw ErrnoError("cannot write", path_);
            }
            bytes = bytes.subspan(size_t(n));
        }
    }

    // A failed close can be the first report of a failed write (full disk on
    // some file systems), so it counts.
    void Close() override {
        if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0) throw ErrnoError("cannot close", path_);
    }

private:
    int fd_;
    std::string path_;
};

// A name with a NUL byte would be cut short by the system and name another
// file; such a call fails instead.
bool UsableName(const std::string& name) { return name.find('\0') == std::string::npos; }

// Creates or truncates the output at once: an existing file loses its old
// content even when decoding fails later.
FileOutput CreateOutput(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw ErrnoError("cannot create", path);
    return FileOutput(fd, path);
}

const char* Describe(lzma_ret ret) {
    switch (ret) {
        case LZMA_MEM_ERROR:
            return "out of memory";
        case LZMA_OPTIONS_ERROR:
            return "invalid LZMA properties";
        case LZMA_DATA_ERROR:
            return "corrupt LZMA data";
        case LZMA_BUF_ERROR:
            return "LZMA data ends early";
        default:
            return "LZMA decoder failure";
    }
}

struct FilterOptions {
    void operator()(void* p) const { std::free(p); }
};

struct Decoder {
    lzma_stream stream = LZMA_STREAM_INIT;
    ~Decoder() { lzma_end(&stream); }
};

// Decoded chunks go to the output on a second thread while the next ones are
// decoded: writing into the page cache costs a few percent of the decoding
// time, and this takes it off the decoding thread. A few buffers circulate
// between the two; order is kept (one writer, FIFO). The thread starts only
// once a first buffer is full, so small files never start one, and if it
// cannot be started the writes are simply done inline. The call stays
// synchronous: Finish() returns once every byte has been handed to the
// output, and a write error reaches the decoding thread at its next hand-over.
class PipelinedOutput {
public:
    explicit PipelinedOutput(ZipOutputStream& output) : output_(output) {
        for (size_t i = 0; i < kOutputBuffers; ++i) {
            buffers_[i].reset(new uint8_t[kOutputChunk]);
            free_.push_back(i);
        }
        current_ = TakeFree();
    }
    // On an error path the bytes already decoded are still written out.
    ~PipelinedOutput() { Join(); }
    PipelinedOutput(const PipelinedOutput&) = delete;
    PipelinedOutput& operator=(const PipelinedOutput&) = delete;

    uint8_t* buffer() { return buffers_[current_].get(); }

    // Hands over the current buffer holding `size` bytes and moves on to a
    // free one. Throws the writer's error, if it had one.
    void Submit(size_t size) {
        if (size == 0) return;
        if (!started_ && !inline_) {
            try {
                worker_ = std::thread([this] { Run(); });
                started_ = true;
            } catch (const std::system_error&) {
                inline_ = true;
            }
        }
        if (inline_) {
            WriteHere(size);
            return;
        }
        std::unique_lock lock(mutex_);
        if (!error_) {
            queue_.push_back({current_, size});
            wake_.notify_all();
            wake_.wait(lock, [&] { return !free_.empty() || error_; });
        }
        if (error_) {
            failed_ = true;
            std::rethrow_exception(error_);
        }
        current_ = free_.front();
        free_.pop_front();
    }

    // Writes the last, partial buffer and waits until everything is out.
    // Once an error was seen nothing more is written (never a byte twice).
    void Finish(size_t size) {
        if (failed_) return;
        if (!started_) {
            WriteHere(size);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (size != 0 && !error_) queue_.push_back({current_, size});
        }
        Join();
        if (error_) {
            failed_ = true;
            std::rethrow_exception(error_);
        }
    }

private:
    struct Pending {
        size_t buffer;
        size_t size;
    };

    void WriteHere(size_t size) {
        if (size == 0) return;
        try {
            output_.Write({buffers_[current_].get(), size});
        } catch (...) {
            failed_ = true;
            throw;
        }
    }

    size_t TakeFree() {
        size_t i = free_.front();
        free_.pop_front();
        return i;
    }

    void Join() {
        if (!worker_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
            if (queue_.empty()) return;
            Pending next = queue_.front();
            lock.unlock();
            std::exception_ptr failure;
            try {
                output_.Write({buffers_[next.buffer].get(), next.size});
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            queue_.pop_front();
            free_.push_back(next.buffer);
            if (failure) {
                error_ = failure;
                for (const Pending& p : queue_) free_.push_back(p.buffer);
                queue_.clear();
                wake_.notify_all();
                return;
            }
            wake_.notify_all();
        }
    }

    ZipOutputStream& output_;
    std::unique_ptr<uint8_t[]> buffers_[kOutputBuffers];
    size_t current_ = 0;
    bool started_ = false;  // decoding thread only
    bool inline_ = false;   // decoding thread only
    bool failed_ = false;   // decoding thread only

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending> queue_;
    std::deque<size_t> free_;
    std::exception_ptr error_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace

void ZipHelper::InternalDecompressionData(ZipInputStream& input, ZipOutputStream& output) {
    // Header bytes missing at the end of a short input count as zero.
    uint8_t header[kHeaderSize] = {};
    size_t got = 0;
    std::span<const uint8_t> chunk;
    while (got < kHeaderSize) {
        chunk = input.Next();
        if (chunk.empty()) break;
        size_t take = std::min(chunk.size(), kHeaderSize - got);
        std::memcpy(header + got, chunk.data(), take);
        got += take;
        chunk = chunk.subspan(take);
    }
    const uint64_t size = LoadLe64(header + 5);

    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, header, 5) != LZMA_OK)
        throw std::runtime_error("invalid LZMA properties");
    std::unique_ptr<lzma_options_lzma, FilterOptions> options(static_cast<lzma_options_lzma*>(filters[0].options));

    // No match can reach further back than the output so far, so a known
    // size bounds the dictionary the decoder needs; that saves memory on the
    // many small files packed with a large dictionary.
    uint64_t dictionary = options->dict_size;
    if (size != kUnknownSize) dictionary = std::min<uint64_t>(dictionary, std::max<uint64_t>(size, LZMA_DICT_SIZE_MIN));
    // The decoder allocates the whole dictionary up front. The largest
    // presets of the encoders that write this format (xz -9, the LZMA SDK's
    // level 9) use 64 MiB; the bound leaves four times that for custom
    // settings while staying within what a phone grants one app. A header
    // asking for more, typically a corrupt one asking for gigabytes, fails
    // here instead of exhausting memory.
    if (dictionary > kMaxDictionarySize) throw std::runtime_error("LZMA dictionary too large");
    options->dict_size = uint32_t(dictionary);

    uint64_t remaining = size;
    if (remaining != 0) {
        Decoder decoder;
        lzma_stream& strm = decoder.stream;
        if (lzma_ret ret = lzma_raw_decoder(&strm, filters); ret != LZMA_OK) throw std::runtime_error(Describe(ret));
        PipelinedOutput pipeline(output);
        size_t filled = 0;
        strm.next_in = chunk.data();
        strm.avail_in = chunk.size();
        bool end_of_input = false;
        try {
            while (remaining != 0) {
                if (strm.avail_in == 0 && !end_of_input) {
                    chunk = input.Next();
                    end_of_input = chunk.empty();
                    strm.next_in = chunk.data();
                    strm.avail_in = chunk.size();
                }
                // An unknown size (all bits set) is never counted down to zero:
                // only the end marker ends such a stream.
                size_t room = kOutputChunk - filled;
                if (size != kUnknownSize) room = size_t(std::min<uint64_t>(room, remaining));
                strm.next_out = pipeline.buffer() + filled;
                strm.avail_out = room;
                lzma_ret ret = lzma_code(&strm, end_of_input ? LZMA_FINISH : LZMA_RUN);
                size_t produced = room - strm.avail_out;
                filled += produced;
                if (size != kUnknownSize) remaining -= produced;
                if (ret == LZMA_STREAM_END) break;
                // With no input left, liblzma answers LZMA_BUF_ERROR once it can
                // make no more progress: the data is truncated.
                if (ret != LZMA_OK) throw std::runtime_error(Describe(ret));
                if (filled == kOutputChunk) {
                    pipeline.Submit(filled);
                    filled = 0;
                }
            }
        } catch (...) {
            // What was decoded before the failure is still written.
            try {
                pipeline.Finish(filled);
            } catch (...) {}
            throw;
        }
        pipeline.Finish(filled);
    }
    output.Flush();
    output.Close();
    input.Close();
}

bool ZipHelper::DecompressionData(std::span<const uint8_t> intputData, const std::string& outputFileName) {
    if (!UsableName(outputFileName)) return false;
    try {
        MemoryInput input(intputData);
        FileOutput output = CreateOutput(outputFileName);
        InternalDecompressionData(input, output);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ZipHelper::DecompressionFile(const std::string& intputFileName, const std::string& outputFileName) {
    if (!UsableName(intputFileName) || !UsableName(outputFileName)) return false;
    try {
        int fd = ::open(intputFileName.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        FileInput input(fd, intputFileName);
        // Unpacking a file onto itself would truncate the input before it is
        // read and report an empty success; refuse it, leaving the file as is.
        struct stat in_stat, out_stat;
        if (::fstat(fd, &in_stat) == 0 && ::stat(outputFileName.c_str(), &out_stat) == 0 &&
            in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino)
            return false;
        FileOutput output = CreateOutput(outputFileName);
        InternalDecompressionData(input, output);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
