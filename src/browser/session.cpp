/*
 * Tracks browsing sessions and builds the JavaScript that clears a page's stored data.
 * SessionManager holds at most one running session in current_ and moves it to history_ when it
 * ends or when a new one starts; domains and activity are recorded on the running one only.
 * Clearing has two separate halves: generate_cleanup_script returns script text for someone else
 * to run, while clear_session_data marks the running session and logs. The kinds to clear usually
 * start as text, which parse_clear_types turns into enum values.
 */
#include "browser/session.h"

#include <openssl/rand.h>

#include <array>

#include <fmt/format.h>

#include "utils/logger.h"
#include "utils/utf8.h"

namespace corvessa::browser::session {

namespace {

std::string date_time(SystemTime t) {
    return utils::time::format_rfc3339(t, utils::time::Fraction::Auto, utils::time::Suffix::Z);
}

// clear_type_name indexes this by the enum's numeric value, so the order must match the
// declaration of ClearDataType.
constexpr std::array<std::string_view, 7> kTypeNames = {
    "Cookies", "LocalStorage", "SessionStorage", "Cache", "IndexedDB", "History", "All"};

// What All expands to. History is left out because its fragment is only a comment, and All itself
// must stay out or generate_cleanup_script would recurse without end.
const std::vector<ClearDataType> kAllKinds = {ClearDataType::Cookies, ClearDataType::LocalStorage,
                                              ClearDataType::SessionStorage, ClearDataType::Cache,
                                              ClearDataType::IndexedDB};

std::string indent(int n) {
    return std::string(static_cast<std::size_t>(n), ' ');
}

// A multi-line fragment: a line break, each line indented and ended, then 16 spaces.
std::string block(std::initializer_list<std::pair<int, std::string_view>> lines) {
    // For a single line {20, "});"} the result is a line break, 20 spaces, the text, a line break
    // and 16 spaces.
    std::string out = "\n";
    for (const auto& [n, text] : lines) out += indent(n) + std::string(text) + "\n";
    return out + indent(16);
}

std::string fragment(ClearDataType type) {
    switch (type) {
        // Each cookie is overwritten with an empty value that expires now: "a=1" becomes
        // "a=;expires=<current time>;path=/". The trim removes the space that document.cookie puts
        // after each semicolon, which would otherwise end up in front of the name.
        case ClearDataType::Cookies:
            return block({{20, "// Clear cookies"},
                          {20, "document.cookie.split(\";\").forEach(function(c) {"},
                          {24,
                           "document.cookie = c.replace(/^ +/, \"\").replace(/=.*/, \"=;expires=\" + new "
                           "Date().toUTCString() + \";path=/\");"},
                          {20, "});"}});
        case ClearDataType::LocalStorage:
            return "localStorage.clear();";
        case ClearDataType::SessionStorage:
            return "sessionStorage.clear();";
        // The cache and database lists arrive through promises, so these deletions run after the
        // script's own function has returned.
        case ClearDataType::Cache:
            return block({{20, "// Clear caches"},
                          {20, "if ('caches' in window) {"},
                          {24, "caches.keys().then(function(names) {"},
                          {28, "for (let name of names) caches.delete(name);"},
                          {24, "});"},
                          {20, "}"}});
        case ClearDataType::IndexedDB:
            return block({{20, "// Clear IndexedDB"},
                          {20, "if (indexedDB && indexedDB.databases) {"},
                          {24, "indexedDB.databases().then(function(dbs) {"},
                          {28, "dbs.forEach(function(db) {"},
                          {32, "indexedDB.deleteDatabase(db.name);"},
                          {28, "});"},
                          {24, "});"},
                          {20, "}"}});
        case ClearDataType::History:
            return "// History cannot be cleared via JavaScript";
        case ClearDataType::All:
            break;
    }
    return {};
}

}  // namespace

Json session_to_json(const SessionInfo& s) {
    Json out = Json::object();
    out["id"] = s.id;
    out["created_at"] = date_time(s.created_at);
    out["last_activity"] = date_time(s.last_activity);
    out["domains"] = s.domains;
    out["cleared"] = s.cleared;
    return out;
}

std::string_view clear_type_name(ClearDataType type) {
    return kTypeNames[static_cast<std::size_t>(type)];
}

// Matching ignores case and takes both spellings, so the names from clear_type_name parse back:
// "LocalStorage" and "local_storage" give the same kind. Other forms, such as "local-storage",
// give none.
std::optional<ClearDataType> parse_clear_type(std::string_view text) {
    const std::string t = utils::utf8::to_lower(text);
    if (t == "cookies") return ClearDataType::Cookies;
    if (t == "localstorage" || t == "local_storage") return ClearDataType::LocalStorage;
    if (t == "sessionstorage" || t == "session_storage") return ClearDataType::SessionStorage;
    if (t == "cache") return ClearDataType::Cache;
    if (t == "indexeddb" || t == "indexed_db") return ClearDataType::IndexedDB;
    if (t == "history") return ClearDataType::History;
    if (t == "all") return ClearDataType::All;
    return std::nullopt;
}

// Unknown names are dropped without an error, while order and duplicates are kept: "cookies",
// "foo", "cache" gives Cookies and Cache. If no name is known, the result is empty.
std::vector<ClearDataType> parse_clear_types(const std::vector<std::string>& texts) {
    std::vector<ClearDataType> out;
    for (const auto& t : texts) {
        if (auto k = parse_clear_type(t)) out.push_back(*k);
    }
    return out;
}

std::string clear_types_log_form(const std::vector<ClearDataType>& types) {
    std::string out = "[";
    // Gives "[Cookies, Cache]" for two kinds and "[]" for none.
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i) out += ", ";
        out += clear_type_name(types[i]);
    }
    return out + "]";
}

Json cleanup_to_json(const CleanupResult& r) {
    Json out = Json::object();
    out["success"] = r.success;
    Json types = Json::array();
    for (auto t : r.cleaned_types) types.push_back(std::string(clear_type_name(t)));
    out["cleaned_types"] = std::move(types);
    out["timestamp"] = date_time(r.timestamp);
    out["errors"] = r.errors;
    return out;
}

std::string generate_cleanup_script(const std::vector<ClearDataType>& types) {
    std::vector<std::string> fragments;
    for (auto t : types) {
        // All anywhere in the list discards the fragments gathered so far and starts again with
        // the full set, so Cookies followed by All gives the same script as All alone.
        if (t == ClearDataType::All) return generate_cleanup_script(kAllKinds);
        fragments.push_back(fragment(t));
    }
    std::string body;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        // The line break is needed for correctness, not just layout: the History fragment is a //
        // comment and would swallow a statement following it on the same line. The tail starts
        // with a line break for the same reason.
        if (i) body += "\n";
        body += fragments[i];
    }
    // The function wrapper keeps strict mode and any names out of the page's global scope. The try
    // block catches what a fragment throws directly, such as a page that is denied access to
    // localStorage; the fragments after it are then skipped.
    const std::string head = "\n" + indent(8) + "(function() {\n" + indent(12) + "'use strict';\n" +
                             indent(12) + "try {\n" + indent(16);
    const std::string tail = "\n" + indent(16) + "console.log('[Corvessa] Session data cleared');\n" +
                             indent(12) + "} catch (e) {\n" + indent(16) +
                             "console.error('[Corvessa] Failed to clear session data:', e);\n" + indent(12) +
                             "}\n" + indent(8) + "})();\n" + indent(8);
    return head + body + tail;
}

std::string new_uuid() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        // OpenSSL's generator does not fail once seeded; a zero id is still unique enough to log.
        CLOG_WARN("Random bytes unavailable for a browsing session id");
    }
    // Marks the id as a random (version 4) UUID: the high half of byte 6 becomes 4, so 0xFF turns
    // into 0x4F, and the top two bits of byte 8 become 10, so 0xFF turns into 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 hex digits and 4
        // dashes, the 36 characters reserved above.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += fmt::format("{:02x}", b[i]);
    }
    return out;
}

SessionInfo SessionManager::start_session() {
    // A session still running is archived first, so starting twice without an end loses nothing.
    // history_ is written from inside the write on current_; code that nests the two must keep
    // that order, or two threads could wait on each other.
    current_.write([this](std::optional<SessionInfo>& cur) {
        if (!cur) return;
        history_.write([&cur](std::vector<SessionInfo>& h) { h.push_back(std::move(*cur)); });
        cur.reset();
    });
    SessionInfo s;
    s.id = new_uuid();
    s.created_at = utils::time::now();
    // Equal to created_at until record_domain first moves it on.
    s.last_activity = s.created_at;
    // Stores a copy, so the SessionInfo returned is a snapshot that does not see domains recorded
    // later.
    current_.set(s);
    CLOG_INFO("Browser session started: {}", s.id);
    return s;
}

void SessionManager::end_session() {
    // Taking the session out in a single write means that of two overlapping ends only one gets
    // it, and it enters the history once. The reset is required because a moved-from optional
    // still counts as holding a value.
    auto ended = current_.write([](std::optional<SessionInfo>& cur) {
        auto out = std::move(cur);
        cur.reset();
        return out;
    });
    if (!ended) return;
    // Must come before the move into the history, which takes the id along with it.
    CLOG_INFO("Browser session ended: {}", ended->id);
    history_.write([&ended](std::vector<SessionInfo>& h) { h.push_back(std::move(*ended)); });
}

void SessionManager::record_domain(const std::string& host) {
    current_.write([&host](std::optional<SessionInfo>& cur) {
        if (!cur) return;
        // Hosts keep the order of their first visit and are compared exactly as given. A repeat
        // visit adds no entry but still refreshes last_activity.
        if (std::find(cur->domains.begin(), cur->domains.end(), host) == cur->domains.end())
            cur->domains.push_back(host);
        cur->last_activity = utils::time::now();
    });
}

void SessionManager::clear_session_data(const std::vector<ClearDataType>& types) {
    CLOG_INFO("Clearing browser session data: {}", clear_types_log_form(types));
    // The flag is set even for an empty list of types. Without a running session only the log
    // lines are written, and sessions already in the history keep their flag.
    current_.write([](std::optional<SessionInfo>& cur) {
        if (cur) cur->cleared = true;
    });
    for (auto t : types) {
        switch (t) {
            case ClearDataType::Cookies:
                CLOG_DEBUG("Clearing cookies");
                break;
            case ClearDataType::LocalStorage:
                CLOG_DEBUG("Clearing local storage");
                break;
            case ClearDataType::SessionStorage:
                CLOG_DEBUG("Clearing session storage");
                break;
            case ClearDataType::Cache:
                CLOG_DEBUG("Clearing cache");
                break;
            case ClearDataType::IndexedDB:
                CLOG_DEBUG("Clearing IndexedDB");
                break;
            case ClearDataType::History:
                CLOG_DEBUG("Clearing history");
                break;
            case ClearDataType::All:
                CLOG_DEBUG("Clearing all session data");
                break;
        }
    }
}

// Drops the finished sessions only; a running one stays and joins the emptied history when it
// ends.
void SessionManager::clear_history() {
    history_.set({});
    CLOG_INFO("Browser session history cleared");
}

}  // namespace corvessa::browser::session
