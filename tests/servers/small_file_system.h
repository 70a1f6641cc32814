#pragma once

#include <functional>
#include <string>

namespace qn::test {

// Runs Check in a child process that has a file system of its own mounted at Dir (tmpfs with
// Options, in a mount namespace of its own) and returns the child's answer or how it died: a
// write into a mapping that the disk cannot back kills the process with SIGBUS. An answer
// starting "skip:" means that the machine does not allow the file system. Without root the
// child makes a user namespace of its own, where it may mount a tmpfs.
std::string InSmallFileSystem(const std::string& Dir, const char* Options,
                              const std::function<std::string()>& Check);

} // namespace qn::test
