// The Copilot language server's own requests: their method names, their params and the records
// their answers decode into. Keys are the field names; unknown keys are skipped when decoding.
#pragma once

#include "base/Signal.h"
#include "copilot/CopilotDocument.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::copilot {

using Json = nlohmann::json;

// The sign-in state as the server reports it. Besides "NotSignedIn" and "OK", servers send other
// states ("NotAuthorized" for an account without Copilot, "AlreadySignedIn", ...); they decode as
// they are, so an unforeseen state never fails the answer that carries it. Equal when the texts are.
struct SignStatus {
    std::string rawValue;

    static const SignStatus NotSignedIn;
    static const SignStatus OK;
    static const SignStatus NotAuthorized;
    static const SignStatus AlreadySignedIn;

    bool operator==(const SignStatus &) const = default;
};
inline const SignStatus SignStatus::NotSignedIn{"NotSignedIn"};
inline const SignStatus SignStatus::OK{"OK"};
inline const SignStatus SignStatus::NotAuthorized{"NotAuthorized"};
inline const SignStatus SignStatus::AlreadySignedIn{"AlreadySignedIn"};

void to_json(Json &j, const SignStatus &s);
void from_json(const Json &j, SignStatus &s); // any JSON string

// An answer that reads nothing: it accepts any result, and encodes as {}.
struct EmptyResponse : Signal<EmptyResponse> {};
void to_json(Json &j, const EmptyResponse &);
void from_json(const Json &, EmptyResponse &);

namespace endpoints {

struct SetEditorInfo {
    static constexpr const char *method = "setEditorInfo";
    using Response = EmptyResponse;
    std::string pluginVersion; // this application's version
    Json params() const;
};

// The five requests without arguments send an empty object as params.
struct NoArguments {
    Json params() const;
};

struct GetVersion : NoArguments {
    static constexpr const char *method = "getVersion";
    struct Response {
        std::string runtimeVersion;
        std::string version;
        bool operator==(const Response &) const = default;
    };
};

struct CheckStatus : NoArguments {
    static constexpr const char *method = "checkStatus";
    struct Response {
        SignStatus status;
        std::optional<std::string> user; // a missing key or null: no user
        bool operator==(const Response &) const = default;
    };
};

struct SignInInitiate : NoArguments {
    static constexpr const char *method = "signInInitiate";
    // The device-code answer. When the server answers "AlreadySignedIn" there is no code to show:
    // the device fields are then empty (0 for the numbers) and `user` names the account.
    struct Response {
        std::int64_t expiresIn = 0;
        std::int64_t interval = 0;
        std::string status;
        std::string userCode;
        std::string verificationUri;
        std::optional<std::string> user;
        bool operator==(const Response &) const = default;
    };
};

struct SignInConfirm : NoArguments {
    static constexpr const char *method = "signInConfirm";
    struct Response {
        SignStatus status;
        std::string user;
        bool operator==(const Response &) const = default;
    };
};

struct SignOut : NoArguments {
    static constexpr const char *method = "signOut";
    struct Response {
        SignStatus status;
        bool operator==(const Response &) const = default;
    };
};

struct GetCompletionsCycling {
    static constexpr const char *method = "getCompletionsCycling";
    // One suggestion; also the record stored when the user accepts it.
    struct Completion {
        std::string displayText;
        std::int64_t docVersion = 0;
        Position position;
        Range range;
        std::string text;
        std::string uuid;
        bool operator==(const Completion &) const = default;
    };
    struct Response {
        std::vector<Completion> completions;
        bool operator==(const Response &) const = default;
    };
    CopilotDocument doc;
    // The document itself, its three members at the top level.
    Json params() const;
};

struct NotifyAccepted {
    static constexpr const char *method = "notifyAccepted";
    using Response = EmptyResponse;
    std::string uuid;
    Json params() const;
};

struct NotifyRejected {
    static constexpr const char *method = "notifyRejected";
    using Response = EmptyResponse;
    std::vector<std::string> uuids;
    Json params() const;
};

void to_json(Json &j, const GetVersion::Response &r);
void from_json(const Json &j, GetVersion::Response &r);
void to_json(Json &j, const CheckStatus::Response &r);
void from_json(const Json &j, CheckStatus::Response &r);
void to_json(Json &j, const SignInInitiate::Response &r);
void from_json(const Json &j, SignInInitiate::Response &r);
void to_json(Json &j, const SignInConfirm::Response &r);
void from_json(const Json &j, SignInConfirm::Response &r);
void to_json(Json &j, const SignOut::Response &r);
void from_json(const Json &j, SignOut::Response &r);
void to_json(Json &j, const GetCompletionsCycling::Completion &c);
void from_json(const Json &j, GetCompletionsCycling::Completion &c);
void to_json(Json &j, const GetCompletionsCycling::Response &r);
void from_json(const Json &j, GetCompletionsCycling::Response &r);

} // namespace endpoints

using Completion = endpoints::GetCompletionsCycling::Completion;

} // namespace tw::copilot
