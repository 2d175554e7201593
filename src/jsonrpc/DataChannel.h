// A byte pipe to a peer: whole messages go out, the peer's output comes back in chunks.
#pragma once

#include "base/Result.h"

#include <functional>
#include <string>
#include <string_view>

namespace tw::jsonrpc {

class DataChannel {
public:
    using DataHandler = std::function<void(std::string_view chunk)>;
    using EndHandler = std::function<void()>;

    virtual ~DataChannel() = default;

    // Starts delivering the peer's output: every chunk in order on one thread at a time, then
    // `onEnd` once when the output has ended. Called once, before any write.
    virtual void start(DataHandler onData, EndHandler onEnd) = 0;
    // Writes all of `bytes`, blocking until they are written; fails with a description. Any thread;
    // the caller keeps concurrent messages apart.
    virtual Result<void, std::string> write(std::string_view bytes) = 0;
    // Ends the peer's input. Later writes fail. Any thread; idempotent.
    virtual void closeInput() = 0;
};

} // namespace tw::jsonrpc
