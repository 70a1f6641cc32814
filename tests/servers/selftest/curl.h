#pragma once

#include <string>
#include <vector>

namespace qn::test {

// What one run of the curl tool gave: the last response's status (0 without one), curl's exit
// code (0, or e.g. 28 for a timeout, 60 for a certificate it does not trust), the response
// headers as received and the body.
struct CurlResult {
    int Status = 0;
    int Exit = -1;
    std::string Headers;
    std::string Body;
};

// Runs curl with Arguments (the URL among them). The environment's proxy is never used; a test
// of a proxy names it with --proxy.
CurlResult Curl(const std::vector<std::string>& Arguments);

} // namespace qn::test
