// The faults every writer of the user's files is tried under: each system call the durable write
// makes (the temporary's creation, a write, the file's and the folder's sync, the close, the rename,
// the mode) failing with each of the errors a full, broken, over-quota or read-only disk gives.
// What a file system may lack (modes, owners, extended attributes, links: fchmod, fchown, fsetxattr
// and link failing with ENOSYS, EPERM or EOPNOTSUPP) does not fail a write but changes how it is made;
// the durable write's own tests try those (injectFaults, several at once).
#pragma once

#include "support/DurableWrite.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tw::testing {

struct FaultCase {
    durable::Fault fault;
    // The call fails after the rename: the new bytes are the file's, the folder's sync is what failed.
    bool afterRename = false;
    std::string name() const {
        return std::string(durable::callName(fault.call)) + " #" + std::to_string(fault.nth) + " " +
               std::strerror(fault.error);
    }
};

// (call, errno, nth): the first write and the one after it; fsync #1 is the file's, #2 the folder's.
inline std::vector<FaultCase> faultTable(bool withMode = true) {
    using durable::Call;
    std::vector<FaultCase> out;
    for (const int error : {ENOSPC, EIO, EDQUOT, EROFS}) {
        out.push_back({{Call::open, error, 1}});
        out.push_back({{Call::write, error, 1}});
        out.push_back({{Call::write, error, 2}});
        out.push_back({{Call::fsync, error, 1}});
        out.push_back({{Call::close, error, 1}});
        out.push_back({{Call::rename, error, 1}});
        if (withMode)
            out.push_back({{Call::fchmod, error, 1}});
        out.push_back({{Call::fsync, error, 2}, true});
    }
    return out;
}

// Injects a fault for its lifetime.
class InjectedFault {
public:
    explicit InjectedFault(const durable::Fault &fault) { durable::injectFault(fault); }
    ~InjectedFault() { durable::injectFault(std::nullopt); }
    InjectedFault(const InjectedFault &) = delete;
    InjectedFault &operator=(const InjectedFault &) = delete;
};

} // namespace tw::testing
