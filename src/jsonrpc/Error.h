// Errors of a JSON-RPC session: the peer's error answers, transport failures, protocol violations,
// answers that do not decode and failed writes, as one value type.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace tw::jsonrpc {

using Json = nlohmann::json;

// The JSON-RPC 2.0 error object. `data` is null when the peer sent none.
struct ResponseError {
    std::int64_t code = 0;
    std::string message;
    Json data;
    bool operator==(const ResponseError &) const = default;

    Json toJson() const;
    // Fails (returns false) when `json` is not an error object.
    static bool fromJson(const Json &json, ResponseError &out);
};

// JSON-RPC 2.0's own codes, for error answers we write.
namespace codes {
inline constexpr std::int64_t parseError = -32700;
inline constexpr std::int64_t invalidRequest = -32600;
inline constexpr std::int64_t methodNotFound = -32601;
inline constexpr std::int64_t invalidParams = -32602;
inline constexpr std::int64_t internalError = -32603;
} // namespace codes

// The values are the codes callers see (a closed data stream is 3).
enum class TransportError : int {
    undecodableMessage = 0,
    unexpectedResponse = 1,
    abandonedRequest = 2,
    dataStreamClosed = 3,
    timedOut = 4,
};

enum class ProtocolError : int {
    unsupportedVersion = 0,
    malformedMessage = 1,
};

struct Error {
    enum class Kind {
        response,  // the peer answered with an error object (`response`)
        transport, // `transport`
        protocol,  // `protocol`
        decoding,  // the answer did not fit the expected type (`detail` says why)
        write,     // writing to the channel failed (`detail` says why)
    };
    Kind kind = Kind::transport;
    ResponseError response;
    TransportError transport = TransportError::dataStreamClosed;
    ProtocolError protocol = ProtocolError::malformedMessage;
    // The raw bytes for undecodable and unexpected messages, the "jsonrpc" value received for an
    // unsupported version, and the reason for decoding and write errors.
    std::string detail;

    static Error fromResponse(ResponseError e);
    static Error fromTransport(TransportError e, std::string detail = {});
    static Error fromProtocol(ProtocolError e, std::string detail = {});
    static Error decoding(std::string reason);
    static Error writeFailed(std::string reason);

    // The peer's code for an error answer, else the transport or protocol error's value; -1 for
    // decoding and write errors.
    std::int64_t code() const;
    bool is(TransportError e) const { return kind == Kind::transport && transport == e; }
    std::string description() const;
    bool operator==(const Error &) const = default;
};

} // namespace tw::jsonrpc
