// Any response header becomes resource information as a worker reads it: a size that is never
// negative and only ever the Content-Length, no size without a type unless the length is
// trusted, ranges only with a size; and any Content-Disposition gives either no name or a plain
// one that stays in its folder and is not hidden.
#include "engine/download_item.h"
#include "engine/download_threader.h"
#include "http/http_headers.h"
#include "inet/resource_info.h"
#include "platform/strings.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Require(bool Condition) {
    if (!Condition) std::abort();
}

// A worker that is never started, only asked to read a header it is handed.
class Probe : public qn::TqnDownLoadThreader {
public:
    Probe() : TqnDownLoadThreader("http://127.0.0.1/", true, nullptr) {}
    using TqnCustomThreader::ExtractResponseInfo;
};

void RequirePlainName(const std::string& Name) {
    if (Name.empty()) return;
    Require(Name.find_first_of("/\\") == std::string::npos);
    Require(Name.front() != '.');
    for (unsigned char C : Name) Require(C >= 32 && C != 127);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static Probe* Worker = new Probe;
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    Worker->ResponseHeader()->SetText(Text);
    qn::TqnHttpResponseHeader Header;
    Header.ParseHeader(*Worker->ResponseHeader());

    for (bool Trust : {false, true}) {
        Worker->TrustContentLength = Trust;
        qn::TqnResourceInfo Info;
        Worker->ExtractResponseInfo(nullptr, &Info);
        Require(Info.Size() >= 0);
        if (Info.Size() > 0) {
            Require(Header.ContentLength().find(std::to_string(Info.Size())) != std::string::npos);
            Require(Trust || !Info.ContentType().empty());
        }
        Require(!Info.AllowsRanges() || Info.Size() > 0);
        Require(std::isfinite(Info.Date()));
        RequirePlainName(qn::ContentDispositionFileName(Info.ContentDisposition()));
    }
    // The value alone, as a server may send any text there.
    RequirePlainName(qn::ContentDispositionFileName(Text));
    return 0;
}
