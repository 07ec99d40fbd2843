// The class-data archive of the JDK's classes and the layer's own jars: the
// build dumps it from a class list that names the interop's and the device's
// classes with their jars, and every process maps it shared, so their parsed
// classes count once across many clients on one machine. It records no path
// a run must match: a class of the app's loader is taken from it when the
// loader defines the same bytes, and one that has changed since (a jar built
// again) is read from its jar, the rest still shared.
#pragma once

#include <filesystem>

namespace interop::detail {

// Whether the VM should be given the archive: it exists and is not empty.
// A missing archive given to the VM turns off the JDK's own as well.
bool ClassArchiveUsable(const std::filesystem::path& archive);

// The system property through which a start tells the layer the archive it
// gave the VM, in either start, so a refusal can be said.
constexpr const char* kClassArchiveProperty = "virelune.class_archive";

}  // namespace interop::detail
