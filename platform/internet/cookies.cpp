#include "platform/internet/cookies.h"

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace qn {

namespace {

std::atomic<bool> Enabled{false};
std::mutex Lock;
// Netscape lines by domain, path and name.
std::map<std::string, std::string> Kept;

// The key of a Netscape cookie line ("domain flag path secure expiry name value", tab-separated,
// "#HttpOnly_" before the domain of an HTTP-only cookie); empty for a line that is none.
std::string KeyOf(const std::string& Line) {
    std::vector<std::string> Fields;
    std::string Field;
    std::istringstream In(Line);
    while (std::getline(In, Field, '\t')) Fields.push_back(Field);
    if (Fields.size() < 7) return {};
    std::string Domain = Fields[0];
    if (Domain.rfind("#HttpOnly_", 0) == 0)
        Domain.erase(0, 10);
    else if (!Domain.empty() && Domain[0] == '#')
        return {}; // a comment
    if (Domain.empty() || Fields[5].empty()) return {};
    return Domain + '\t' + Fields[2] + '\t' + Fields[5];
}

void Keep(const std::string& Line) {
    if (Line.find_first_of("\r\n") != std::string::npos) return;
    if (const std::string Key = KeyOf(Line); !Key.empty()) Kept[Key] = Line;
}

} // namespace

void EnableInternetCookies(bool Value) {
    Enabled = Value;
}

bool InternetCookiesEnabled() {
    return Enabled;
}

int AddInternetCookies(const std::string& Text) {
    std::lock_guard<std::mutex> Guard(Lock);
    int Count = 0;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);) {
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        if (KeyOf(Line).empty()) continue;
        Keep(Line);
        ++Count;
    }
    return Count;
}

std::string InternetCookiesText() {
    std::lock_guard<std::mutex> Guard(Lock);
    std::string Text = "# Netscape HTTP Cookie File\n";
    for (const auto& [Key, Line] : Kept) Text += Line + "\n";
    return Text;
}

void GiveCookies(CURL* Easy) {
    if (!Enabled) return;
    curl_easy_setopt(Easy, CURLOPT_COOKIEFILE, ""); // the cookie engine on, no file read
    std::lock_guard<std::mutex> Guard(Lock);
    for (const auto& [Key, Line] : Kept) curl_easy_setopt(Easy, CURLOPT_COOKIELIST, Line.c_str());
}

void TakeCookies(CURL* Easy) {
    if (!Enabled) return;
    curl_slist* List = nullptr;
    if (curl_easy_getinfo(Easy, CURLINFO_COOKIELIST, &List) != CURLE_OK) return;
    std::lock_guard<std::mutex> Guard(Lock);
    for (curl_slist* Item = List; Item; Item = Item->next) Keep(Item->data);
    curl_slist_free_all(List);
}

} // namespace qn
