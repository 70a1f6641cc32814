#pragma once

#include "platform/exception.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qn {

// A settings store that cannot be read or written: a key that is no folder, a full disk.
class EqnSettingsError : public Exception {
public:
    using Exception::Exception;
};

// The current user's settings, kept the way desktop programs on this system keep theirs: a key
// path ("\Software\Maker\Program") names a folder under $XDG_CONFIG_HOME (~/.config when unset),
// and the values of a key live together in the file "values.json" of its folder. Binary values
// that are text stay readable in that file. Every write replaces the file as a whole (a new file
// renamed over the old one, readable by the user alone), so a crash never leaves half a file; a
// file that cannot be read counts as empty, and is kept aside as "values.json.broken" by the
// next write rather than lost.
class TqnSettingsStore {
public:
    // $XDG_CONFIG_HOME when it is an absolute path, otherwise ~/.config.
    static std::string UserRoot();

    explicit TqnSettingsStore(std::string Root = UserRoot());

    // Opens a key: "\" and "/" both separate its names; "." and ".." are refused. Without
    // CanCreate a missing key gives false; with it the folders are made (readable by the user
    // alone).
    bool OpenKey(const std::string& Key, bool CanCreate);
    void CloseKey();
    // The folder of the open key; empty when none is open.
    const std::string& KeyFolder() const { return FFolder; }

    bool ValueExists(const std::string& Name) const;
    // The byte count of a binary value; -1 when it is absent or of another kind.
    int64_t GetDataSize(const std::string& Name) const;
    // The bytes of a binary value; none when it is absent or of another kind.
    std::optional<std::string> ReadBinaryData(const std::string& Name) const;
    void WriteBinaryData(const std::string& Name, const std::string& Bytes);
    // A 32-bit value; none when it is absent or of another kind.
    std::optional<int32_t> ReadInteger(const std::string& Name) const;
    void WriteInteger(const std::string& Name, int32_t Value);
    void DeleteValue(const std::string& Name);

private:
    std::string ValuesFile() const;
    void RequireOpenKey() const;

    std::string FRoot;
    std::string FFolder;
};

} // namespace qn
