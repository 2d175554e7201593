// Decoding a language server's answer into one of the endpoints' records.
#pragma once

#include "base/Result.h"
#include "jsonrpc/Error.h"

#include <nlohmann/json.hpp>

namespace tw::copilot {

// Decodes an answer's result into T; a missing key, a wrong type or a bad value is a decoding error.
template <class T> Result<T, jsonrpc::Error> decodeAs(const nlohmann::json &result) {
    try {
        return result.get<T>();
    } catch (const nlohmann::json::exception &e) {
        return fail(jsonrpc::Error::decoding(e.what()));
    }
}

} // namespace tw::copilot
