// Any file of stored values read as a downloader's settings: reading never fails the program,
// leaves the downloader usable, and what it then writes holds no password and reads back the
// same way.
#include "engine/multi_downloader.h"
#include "platform/settings_store.h"
#include "platform/stored_form.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* Key = "Software/Quillon/Fuzz";

void Require(bool Condition) {
    if (!Condition) std::abort();
}

char Root[] = "/tmp/qn-fuzz-settings-XXXXXX";

void RemoveRoot() {
    std::error_code Ignored;
    std::filesystem::remove_all(Root, Ignored);
}

// A settings root of this process's own, so that no user's settings are read or changed; it
// goes when the process ends.
std::string MakeRoot() {
    Require(mkdtemp(Root) != nullptr);
    std::atexit(RemoveRoot);
    setenv("XDG_CONFIG_HOME", Root, 1);
    qn::TqnSettingsStore Store(Root);
    Require(Store.OpenKey(Key, true));
    return Store.KeyFolder();
}

bool HoldsPassword(const nlohmann::json& Value) {
    if (Value.is_object()) {
        for (const auto& [Name, Inner] : Value.items())
            if (Name == "Password" || HoldsPassword(Inner)) return true;
    } else if (Value.is_array()) {
        for (const auto& Inner : Value)
            if (HoldsPassword(Inner)) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const std::string Folder = MakeRoot();
    {
        std::ofstream File(Folder + "/values.json", std::ios::binary | std::ios::trunc);
        File.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    }
    qn::TqnSettingsStore Store;
    Require(Store.OpenKey(Key, false));
    (void)Store.ReadInteger("News");
    (void)Store.GetDataSize("Data");

    qn::TqnZovazAzidEdadaz Control;
    Control.ReadSettings(Key);
    Require(!Control.IsLoading());
    const std::string Written = qn::WriteComponent(Control);
    Require(!HoldsPassword(nlohmann::json::parse(Written)));
    qn::TqnZovazAzidEdadaz Copy;
    qn::ReadComponent(Copy, Written);
    Require(qn::WriteComponent(Copy) == Written);
    return 0;
}
