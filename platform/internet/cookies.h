#pragma once

#include <curl/curl.h>

#include <string>

namespace qn {

// Cookies the internet client keeps for the whole process: once enabled, every HTTP transfer
// sends the cookies kept for its URL (libcurl's rules of domain, path, expiry and Secure) and
// the cookies its answers set are kept for the transfers that begin after it ends. They are read
// and written in the Netscape cookie file format that curl, wget and aria2c use. Off by default:
// no cookie is sent or kept.
void EnableInternetCookies(bool Enabled);
bool InternetCookiesEnabled();
// Adds the cookies of a Netscape cookie file's text (a later cookie of the same domain, path and
// name replaces an earlier one); returns how many lines were cookies.
int AddInternetCookies(const std::string& Text);
// Every cookie kept, as a Netscape cookie file's text.
std::string InternetCookiesText();

// A transfer's part: the kept cookies into its easy handle before it begins, and the handle's
// cookies back into the store before it goes. Nothing while cookies are off.
void GiveCookies(CURL* Easy);
void TakeCookies(CURL* Easy);

} // namespace qn
