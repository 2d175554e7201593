/*
 * Builds and reads the JSON-RPC error object, and makes Error values through factories that each
 * set `kind` plus only the fields that kind uses. The other fields keep their defaults, so the
 * defaulted operator== compares errors of one kind by what they carry. code() and description()
 * switch on `kind` to report either the peer's number or the enum's value, and a text built from
 * `detail` where that kind has one.
 */
#include "jsonrpc/Error.h"

namespace tw::jsonrpc {

Json ResponseError::toJson() const {
    Json j = {{"code", code}, {"message", message}};
    // A null `data` is left out of the object, and fromJson reads an absent "data" back as null,
    // so an error survives a round trip unchanged.
    if (!data.is_null())
        j["data"] = data;
    return j;
}

bool ResponseError::fromJson(const Json &json, ResponseError &out) {
    if (!json.is_object())
        return false;
    const auto code = json.find("code");
    const auto message = json.find("message");
    // Only integer codes are accepted: a code of 1.5 or "1" makes the whole object fail.
    if (code == json.end() || !code->is_number_integer())
        return false;
    if (message == json.end() || !message->is_string())
        return false;
    out.code = code->get<std::int64_t>();
    out.message = message->get<std::string>();
    const auto data = json.find("data");
    // A "data" member that is absent and one that is explicitly null both end up as a null Json.
    out.data = data == json.end() ? Json() : *data;
    return true;
}

Error Error::fromResponse(ResponseError e) {
    Error error;
    error.kind = Kind::response;
    error.response = std::move(e);
    return error;
}

Error Error::fromTransport(TransportError e, std::string detail) {
    Error error;
    error.kind = Kind::transport;
    error.transport = e;
    error.detail = std::move(detail);
    return error;
}

Error Error::fromProtocol(ProtocolError e, std::string detail) {
    Error error;
    error.kind = Kind::protocol;
    error.protocol = e;
    error.detail = std::move(detail);
    return error;
}

Error Error::decoding(std::string reason) {
    Error error;
    error.kind = Kind::decoding;
    error.detail = std::move(reason);
    return error;
}

Error Error::writeFailed(std::string reason) {
    Error error;
    error.kind = Kind::write;
    error.detail = std::move(reason);
    return error;
}

// For example, a transport error with dataStreamClosed returns 3, and a decoding or write error
// leaves the switch and returns -1.
std::int64_t Error::code() const {
    switch (kind) {
    case Kind::response:
        return response.code;
    case Kind::transport:
        return static_cast<std::int64_t>(transport);
    case Kind::protocol:
        return static_cast<std::int64_t>(protocol);
    case Kind::decoding:
    case Kind::write:
        break;
    }
    return -1;
}

std::string Error::description() const {
    switch (kind) {
    case Kind::response:
        return "server error " + std::to_string(response.code) + ": " + response.message;
    case Kind::transport:
        // Every enumerator returns a text; a value outside them breaks out to "unknown error".
        switch (transport) {
        case TransportError::undecodableMessage:
            return "undecodable message";
        case TransportError::unexpectedResponse:
            return "unexpected response";
        case TransportError::abandonedRequest:
            return "abandoned request";
        case TransportError::dataStreamClosed:
            return "data stream closed";
        case TransportError::timedOut:
            return "request timed out";
        }
        break;
    case Kind::protocol:
        // `detail` appears only for an unsupported version; for example, a peer sending "1.0"
        // gives "unsupported JSON-RPC version: 1.0".
        return protocol == ProtocolError::unsupportedVersion ? "unsupported JSON-RPC version: " + detail
                                                             : "malformed message";
    case Kind::decoding:
        return "decoding error: " + detail;
    case Kind::write:
        return "write error: " + detail;
    }
    return "unknown error";
}

} // namespace tw::jsonrpc
