// Built against the installed headers and libraries: a downloader made and destroyed proves
// that the includes resolve and that every library it needs is linked.
#include "engine/multi_downloader.h"

#include <cstdio>

int main() {
    qn::TqnZovazAzidEdadaz Downloader;
    std::printf("MaxStartedItems %d\n", static_cast<int>(Downloader.MaxStartedItems()));
    return 0;
}
