// ZipHelper unpacks the classic single-stream .lzma container (13-byte
// header, then LZMA1 data) into a plain file. The output is written while it
// is decoded; only the compressed input of DecompressionData is held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// A source of compressed bytes, handed out in chunks so that a file never has
// to be held whole. Next() returns the following chunk, empty at the end; the
// chunk stays valid until the next call. Throws on a read error.
class ZipInputStream {
public:
    virtual ~ZipInputStream() = default;
    virtual std::span<const uint8_t> Next() = 0;
    virtual void Close() {}
};

// Where decoded bytes go. Write and Close throw on failure. Write may be
// called on a helper thread of the unpacker (one call at a time, in order);
// Flush and Close are called on the caller's thread after the last Write.
class ZipOutputStream {
public:
    virtual ~ZipOutputStream() = default;
    virtual void Write(std::span<const uint8_t> bytes) = 0;
    virtual void Flush() {}
    virtual void Close() {}
};

class ZipHelper {
public:
    // The largest dictionary a header may ask for (after capping it by a known
    // output size); the decoder's memory is about this much.
    static constexpr uint32_t kMaxDictionarySize = 256u << 20;

    // The parameter names `intputData` and `intputFileName` are fixed by the
    // scripts, misspelling included.
    // `intputData` is the whole container; the result goes to the file
    // `outputFileName`, which is replaced. True when the whole output was made.
    static bool DecompressionData(std::span<const uint8_t> intputData, const std::string& outputFileName);

    // The same, reading the container from the file `intputFileName`, which
    // is opened for reading and writing before the output is touched.
    static bool DecompressionFile(const std::string& intputFileName, const std::string& outputFileName);

    // The shared core: reads the header, decodes into `output`, then flushes
    // and closes `output` and closes `input`. Throws std::runtime_error on any
    // failure (bad header, corrupt or truncated data, read or write error).
    static void InternalDecompressionData(ZipInputStream& input, ZipOutputStream& output);
};
