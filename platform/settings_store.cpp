#include "platform/settings_store.h"

#include "platform/stream.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qn {

using nlohmann::json;

namespace {

constexpr const char* ValuesFileName = "values.json";

[[noreturn]] void Fail(const std::string& What, const std::string& Path) {
    throw EqnSettingsError(What + " " + Path + ": " + std::strerror(errno));
}

bool IsFolder(const std::string& Path) {
    struct stat Info{};
    return stat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

// The values of a key; an absent or unreadable file gives none.
std::optional<json> LoadValues(const std::string& File) {
    std::ifstream In(File, std::ios::binary);
    if (!In) return json::object();
    std::stringstream Text;
    Text << In.rdbuf();
    json Values = json::parse(Text.str(), nullptr, false);
    if (Values.is_discarded() || !Values.is_object()) return std::nullopt;
    return Values;
}

// A binary value as its text when it is text, so that the file stays readable; otherwise in hex.
json BinaryValue(const std::string& Bytes) {
    try {
        (void)json(Bytes).dump(); // throws for bytes that are no UTF-8 text
        if (Bytes.find('\0') == std::string::npos) return {{"text", Bytes}};
    } catch (const json::exception&) {
    }
    static const char Digits[] = "0123456789abcdef";
    std::string Hex;
    Hex.reserve(Bytes.size() * 2);
    for (unsigned char Byte : Bytes) {
        Hex += Digits[Byte >> 4];
        Hex += Digits[Byte & 15];
    }
    return {{"hex", Hex}};
}

std::optional<std::string> BinaryBytes(const json& Value) {
    if (!Value.is_object()) return std::nullopt;
    if (auto Text = Value.find("text"); Text != Value.end() && Text->is_string())
        return Text->get<std::string>();
    auto Hex = Value.find("hex");
    if (Hex == Value.end() || !Hex->is_string()) return std::nullopt;
    const std::string& Digits = Hex->get_ref<const std::string&>();
    if (Digits.size() % 2) return std::nullopt;
    std::string Bytes;
    for (size_t I = 0; I < Digits.size(); I += 2) {
        char* End = nullptr;
        const std::string Pair = Digits.substr(I, 2);
        const long Byte = std::strtol(Pair.c_str(), &End, 16);
        if (End != Pair.c_str() + 2) return std::nullopt;
        Bytes += static_cast<char>(Byte);
    }
    return Bytes;
}

// Writes Text as the whole of File: a crash never leaves half a file.
void ReplaceFile(const std::string& File, const std::string& Text) {
    if (!ReplaceFileDurably(File, Text)) Fail("Cannot write", File);
}

} // namespace

std::string TqnSettingsStore::UserRoot() {
    if (const char* Config = std::getenv("XDG_CONFIG_HOME"); Config && Config[0] == '/')
        return Config;
    const char* Home = std::getenv("HOME");
    return std::string(Home && *Home ? Home : "/") + "/.config";
}

TqnSettingsStore::TqnSettingsStore(std::string Root) : FRoot(std::move(Root)) {}

bool TqnSettingsStore::OpenKey(const std::string& Key, bool CanCreate) {
    CloseKey();
    std::string Folder = FRoot;
    size_t Start = 0;
    while (Start <= Key.size()) {
        size_t End = Key.find_first_of("\\/", Start);
        if (End == std::string::npos) End = Key.size();
        const std::string Name = Key.substr(Start, End - Start);
        Start = End + 1;
        if (Name.empty()) continue;
        if (Name == "." || Name == "..")
            throw EqnSettingsError("Invalid settings key \"" + Key + "\"");
        Folder += "/" + Name;
    }
    if (!IsFolder(Folder)) {
        if (!CanCreate) return false;
        // Every missing folder on the way, the root included.
        for (size_t At = 1; At <= Folder.size(); ++At) {
            if (At < Folder.size() && Folder[At] != '/') continue;
            const std::string Part = Folder.substr(0, At);
            if (mkdir(Part.c_str(), 0700) != 0 && errno != EEXIST) Fail("Cannot create", Part);
        }
        if (!IsFolder(Folder)) {
            errno = ENOTDIR;
            Fail("Cannot create", Folder);
        }
    }
    FFolder = Folder;
    return true;
}

void TqnSettingsStore::CloseKey() {
    FFolder.clear();
}

std::string TqnSettingsStore::ValuesFile() const {
    return FFolder + "/" + ValuesFileName;
}

void TqnSettingsStore::RequireOpenKey() const {
    if (FFolder.empty()) throw EqnSettingsError("No settings key is open");
}

bool TqnSettingsStore::ValueExists(const std::string& Name) const {
    RequireOpenKey();
    const auto Values = LoadValues(ValuesFile());
    return Values && Values->contains(Name);
}

int64_t TqnSettingsStore::GetDataSize(const std::string& Name) const {
    const auto Bytes = ReadBinaryData(Name);
    return Bytes ? static_cast<int64_t>(Bytes->size()) : -1;
}

std::optional<std::string> TqnSettingsStore::ReadBinaryData(const std::string& Name) const {
    RequireOpenKey();
    const auto Values = LoadValues(ValuesFile());
    if (!Values || !Values->contains(Name)) return std::nullopt;
    return BinaryBytes((*Values)[Name]);
}

std::optional<int32_t> TqnSettingsStore::ReadInteger(const std::string& Name) const {
    RequireOpenKey();
    const auto Values = LoadValues(ValuesFile());
    if (!Values || !Values->contains(Name)) return std::nullopt;
    const json& Value = (*Values)[Name];
    if (!Value.is_object() || !Value.contains("dword") || !Value["dword"].is_number_integer())
        return std::nullopt;
    const int64_t Number = Value["dword"].get<int64_t>();
    if (Number < INT32_MIN || Number > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(Number);
}

namespace {

// Loads the values of File, changes them and writes them back. An unreadable file is kept
// aside first, so that what it held can still be looked at.
template <class Change> void UpdateValues(const std::string& File, Change Apply) {
    std::optional<json> Values = LoadValues(File);
    if (!Values) {
        rename(File.c_str(), (File + ".broken").c_str());
        Values = json::object();
    }
    Apply(*Values);
    ReplaceFile(File, Values->dump(2) + "\n");
}

} // namespace

void TqnSettingsStore::WriteBinaryData(const std::string& Name, const std::string& Bytes) {
    RequireOpenKey();
    UpdateValues(ValuesFile(), [&](json& Values) { Values[Name] = BinaryValue(Bytes); });
}

void TqnSettingsStore::WriteInteger(const std::string& Name, int32_t Value) {
    RequireOpenKey();
    UpdateValues(ValuesFile(), [&](json& Values) { Values[Name] = {{"dword", Value}}; });
}

void TqnSettingsStore::DeleteValue(const std::string& Name) {
    RequireOpenKey();
    UpdateValues(ValuesFile(), [&](json& Values) { Values.erase(Name); });
}

} // namespace qn
