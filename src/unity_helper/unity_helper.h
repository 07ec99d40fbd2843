// UnityHelper: the one place for paths, files, asynchronous loads and
// downloads, hashes, encodings, clocks, preferences and other small services
// that the boot, the hotfix stage and the scripts use. Everything is static and
// runs on the main thread; the asynchronous operations run as tasks on the
// shared helper behaviour and answer through callbacks in a later frame.
//
// Nullable texts: an empty std::optional stands for a null text where the
// caller can tell the difference (CombinePath, GetFileMD5, ResourcesLoadText).
// A download's error text is empty on success.
#pragma once

#include "base/action.h"

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine {
class Task;
class WebRequest;
}  // namespace engine

class UnityHelperBehaviour;

class UnityHelper {
public:
    using Bytes = std::vector<std::uint8_t>;
    using StringDictionary = std::map<std::string, std::string>;

    // ---- Paths and files --------------------------------------------------

    // Joins path parts: a rooted part drops everything before it, empty parts
    // are skipped, "/" is put between parts unless the left one ends with it.
    // Nothing else is normalised. A NUL character fails with
    // std::invalid_argument "Illegal characters in path.".
    template <typename... Parts>
    requires(sizeof...(Parts) >= 1 && (std::convertible_to<const Parts&, std::string_view> && ...)) static std::string
        CombinePath(const Parts&... parts) {
        const std::string_view list[] = {std::string_view(parts)...};
        return CombineParts(list);
    }
    // The general form, where parts may be null: one part is returned as
    // given (even null); a null part among several fails with
    // std::invalid_argument naming "path1" or "path2"; no parts fails with
    // std::out_of_range.
    static std::optional<std::string> CombinePath(std::span<const std::optional<std::string>> parts);

    // Inside persistentDataPath: whether a regular file exists there.
    // Anywhere else: true without looking (packaged content cannot be tested).
    static bool FileExist(const std::string& path);
    // Creates the directory that will hold the file `filePath`.
    static void MakeDir(const std::string& filePath);
    static void CreateDirectory(const std::string& path);
    // Never overwrites: an existing destination fails with a filesystem error.
    static void CopyFile(const std::string& src, const std::string& dest);
    // MoveDirectory when the source exists; failures go to the error log.
    static void MoveDir(const std::string& srcPath, const std::string& destPath);
    // Moves every file of the tree, replacing existing ones, then removes the
    // source. Failures propagate; what was moved stays moved. A move whose
    // destination lies inside the source tree (onto itself, into a subfolder)
    // is refused with std::invalid_argument before any file moves.
    static void MoveDirectory(const std::string& srcPath, const std::string& destPath);
    // Create or replace, atomically: a crash leaves the old file or the new.
    static void WriteBytesToFile(const std::string& path, std::span<const std::uint8_t> bytes);
    static void WriteStringToFile(const std::string& path, std::string_view text);
    // The whole file; a missing file throws std::filesystem::filesystem_error.
    static Bytes ReadBytesToFile(const std::string& path);
    // A missing file is not an error.
    static void DeleteFile(const std::string& path);
    // Deletes every file of the tree; the directories stay, empty.
    static void DeleteDirectory(const std::string& dir);

    static std::string dataPath();
    static std::string streamingAssetsPath();
    static std::string persistentDataPath();
    static std::string temporaryCachePath();

    // ---- Asynchronous loads and downloads ---------------------------------

    // Text of a local or packaged file (location fixed up to file://).
    static void LoadFileAsync(const std::string& fileName, Action<std::string> act);
    // Bytes of a local or packaged file; spaces in the location become "+".
    static void LoadBinaryFileAsync(const std::string& fileName, Action<Bytes> act);
    // GET of the URL as given; the callback gets the response text.
    static void DownloadFileAsync(const std::string& url, Action<std::string> act);
    // POST of `postData` (form-encoded unless `headers` name a content type).
    static void LoadUrlAsync(const std::string& url, const std::string& postData, const StringDictionary& headers,
                             Action<std::string> act);
    // GET streamed into a temporary file beside `path`, renamed over `path`
    // only on success. `act` gets the error text (empty on success);
    // `progress` gets the URL and the whole percent once per frame.
    static void DownloadAndSaveAsync(const std::string& url, const std::string& path, Action<std::string> act,
                                     Action<std::string, int> progress);
    // Starts the task on the shared helper behaviour.
    static void StartCoroutine(engine::Task task);
    // "jar:file://" and "file://" locations unchanged; anything else gets "file://".
    static std::string InternalFixLoadFileName(std::string_view name);
    // The limits of the requests made from now on (engine::WebRequestLimits):
    // std::invalid_argument for a negative value or one that is not a number.
    static void SetWebRequestTimeouts(double connectSeconds, double stallSeconds);
    static void SetWebRequestBodyLimit(std::int64_t bytes);
    // The shared helper behaviour, made anew when missing or destroyed.
    static UnityHelperBehaviour& HelperMonoBehaviour();

    // The unsent GET request for InternalFixLoadFileName(filename); the
    // caller sends it and reads the result.
    std::shared_ptr<engine::WebRequest> LoadFileAsync(const std::string& filename);

    // ---- General utilities ------------------------------------------------

    static void Log(std::string_view text);
    static void LogWarning(std::string_view text);
    static void LogError(std::string_view text);

    static std::string GetPlayerPrefsString(const std::string& key);  // empty when unset
    static void SetPlayerPrefsString(const std::string& key, const std::string& value);
    static void ClearAllPlayerPrefs();

    // 32 lowercase hex digits, or null for a missing or unopenable file.
    static std::optional<std::string> GetFileMD5(const std::string& fileName);
    static std::string MD5String(std::string_view text);
    static std::string MD5Buf(std::span<const std::uint8_t> bytes);
    static std::string ByteToHexString(std::span<const std::uint8_t> bytes);
    static std::string EncodeBase64(std::span<const std::uint8_t> bytes);
    // UTF-8 decoding: invalid sequences become U+FFFD.
    static std::string ByteToString(std::span<const std::uint8_t> bytes);

    // 1970-01-01 in milliseconds since 0001-01-01.
    static constexpr std::int64_t unixStartTime = 62135596800000;
    // Milliseconds since 0001-01-01 UTC.
    static std::int64_t CurrentTicks();
    // Milliseconds since 1970-01-01 UTC.
    static std::int64_t CurrentUnixTime();
    static std::int64_t GetUnixTime(std::int64_t ticksMs) { return ticksMs - unixStartTime; }

    static std::string Version();
    // "Build:v<Version>-<buildtime resource or today's yyyyMMdd>".
    static std::string FullVersion();
    static std::string platform() { return "android"; }
    static std::string hotfix_language() { return "en"; }
    static bool NotUnZip() { return true; }
    static std::string DeviceModel();

    // A quick time-based identifier in [0, 2^32): not unique, not random.
    static std::int64_t GenerateId6w();
    // The same from given inputs: local time in 100 ns ticks since 0001-01-01
    // and the game clock in seconds.
    static std::int64_t GenerateId6w(std::int64_t localTicks100ns, float gameSeconds);

    // Whether `reg` matches anywhere in `str`; a bad pattern gives false.
    static bool RegexMatch(std::string_view str, std::string_view reg, bool isMultiLine);

    static std::vector<std::string> ToStringArray(const std::vector<std::string>& list) { return list; }
    static std::vector<std::string> ToListString(std::vector<std::string> list) { return list; }
    static StringDictionary ToDictionaryStringString(StringDictionary dict) { return dict; }

    static void CopyToClipboard(const std::string& text);
    static void OpenURL(const std::string& url);
    static void QuitGame();
    // The built-in text resource, or null when there is none.
    static std::optional<std::string> ResourcesLoadText(const std::string& name);

    // Runs `act` at the end of the current frame.
    static void RunActionOnEndOfFrame(Action<> act);
    // Runs `act` when a fresh behaviour starts after this frame.
    static void RunActionOnNextStart(Action<> act);
    // The task behind RunActionOnEndOfFrame, not started.
    static engine::Task RunEndOfFrame(Action<> act);

private:
    static std::string CombineParts(std::span<const std::string_view> parts);
};
