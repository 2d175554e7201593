/*
 * Converts the sign-in status, the empty response and each endpoint's params and responses to and
 * from JSON. The params builders return plain JSON objects. The from_json functions read members
 * through the fields helpers and throw nlohmann type errors when a shape is wrong; decodeAs turns
 * these into decoding errors.
 */
#include "copilot/Endpoints.h"

#include "copilot/JsonFields.h"

namespace tw::copilot {

void to_json(Json &j, const SignStatus &s) {
    j = s.rawValue;
}
void from_json(const Json &j, SignStatus &s) {
    // A non-string status throws type_error 302, a nlohmann::json exception, so decodeAs reports a
    // decoding error instead of storing a converted value.
    if (!j.is_string())
        throw Json::type_error::create(302, "status is not a string", &j);
    s.rawValue = j.get<std::string>();
}

void to_json(Json &j, const EmptyResponse &) {
    j = Json::object();
}
// Any value, even null or an array, decodes to an EmptyResponse; nothing is checked.
void from_json(const Json &, EmptyResponse &) {}

namespace endpoints {

// Returns an empty object rather than null, so the request still carries object params.
Json NoArguments::params() const {
    return Json::object();
}

Json NotifyAccepted::params() const {
    return {{"uuid", uuid}};
}

Json NotifyRejected::params() const {
    return {{"uuids", uuids}};
}

Json SetEditorInfo::params() const {
    // Only the plugin version varies; the editor name and both fixed strings are constant.
    return {{"editorInfo", {{"name", "Xcode"}, {"version", "15.0.0"}}},
            {"editorPluginInfo", {{"name", "Tarnwick"}, {"version", pluginVersion}}}};
}

Json GetCompletionsCycling::params() const {
    // The document is written out and read back as a generic value; should that ever fail the
    // request still goes out, with empty params.
    try {
        // Dumping and reparsing yields a plain Json built by doc's own to_json. Any nlohmann
        // exception along the way gives an empty object instead.
        return Json::parse(Json(doc).dump());
    } catch (const Json::exception &) {
        return Json::object();
    }
}

void to_json(Json &j, const GetVersion::Response &r) {
    j = {{"runtimeVersion", r.runtimeVersion}, {"version", r.version}};
}
void from_json(const Json &j, GetVersion::Response &r) {
    r.runtimeVersion = fields::string(j, "runtimeVersion");
    r.version = fields::string(j, "version");
}

void to_json(Json &j, const CheckStatus::Response &r) {
    j = {{"status", r.status}};
    // user is written only when present, so an absent user produces no key rather than a null.
    if (r.user)
        j["user"] = *r.user;
}
void from_json(const Json &j, CheckStatus::Response &r) {
    fields::at(j, "status").get_to(r.status);
    r.user = fields::optionalString(j, "user");
}

void to_json(Json &j, const SignInInitiate::Response &r) {
    j = {{"expiresIn", r.expiresIn},
         {"interval", r.interval},
         {"status", r.status},
         {"userCode", r.userCode},
         {"verificationUri", r.verificationUri}};
    if (r.user)
        j["user"] = *r.user;
}
void from_json(const Json &j, SignInInitiate::Response &r) {
    r.status = fields::string(j, "status");
    r.user = fields::optionalString(j, "user");
    // When status equals AlreadySignedIn's raw text, userCode and verificationUri fall back to
    // empty, and expiresIn and interval keep whatever r held before. Every other status requires
    // all four members.
    if (r.status == SignStatus::AlreadySignedIn.rawValue) {
        // Nothing to confirm: the server sends no device code then.
        r.userCode = fields::optionalString(j, "userCode").value_or("");
        r.verificationUri = fields::optionalString(j, "verificationUri").value_or("");
        return;
    }
    r.expiresIn = fields::integer(j, "expiresIn");
    r.interval = fields::integer(j, "interval");
    r.userCode = fields::string(j, "userCode");
    r.verificationUri = fields::string(j, "verificationUri");
}

void to_json(Json &j, const SignInConfirm::Response &r) {
    j = {{"status", r.status}, {"user", r.user}};
}
void from_json(const Json &j, SignInConfirm::Response &r) {
    fields::at(j, "status").get_to(r.status);
    r.user = fields::string(j, "user");
}

void to_json(Json &j, const SignOut::Response &r) {
    j = {{"status", r.status}};
}
void from_json(const Json &j, SignOut::Response &r) {
    fields::at(j, "status").get_to(r.status);
}

void to_json(Json &j, const GetCompletionsCycling::Completion &c) {
    j = {{"displayText", c.displayText},
         {"docVersion", c.docVersion},
         {"position", c.position},
         {"range", c.range},
         {"text", c.text},
         {"uuid", c.uuid}};
}
void from_json(const Json &j, GetCompletionsCycling::Completion &c) {
    c.displayText = fields::string(j, "displayText");
    c.docVersion = fields::integer(j, "docVersion");
    fields::at(j, "position").get_to(c.position);
    fields::at(j, "range").get_to(c.range);
    c.text = fields::string(j, "text");
    c.uuid = fields::string(j, "uuid");
}

void to_json(Json &j, const GetCompletionsCycling::Response &r) {
    j = {{"completions", r.completions}};
}
void from_json(const Json &j, GetCompletionsCycling::Response &r) {
    const auto &list = fields::at(j, "completions");
    // A completions member that is present but not a list throws type_error 302 before any element
    // is decoded; an empty list gives no completions.
    if (!list.is_array())
        throw Json::type_error::create(302, "completions is not a list", &list);
    r.completions = list.get<std::vector<GetCompletionsCycling::Completion>>();
}

} // namespace endpoints

} // namespace tw::copilot
