// Browsing sessions of the in-app browser: one per opening of the window, with the hosts
// visited, kept in an in-memory history for the life of the process; the kinds of browsing
// data a caller may ask to clear, and the clean-up script run in the open page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "utils/time.h"

namespace corvessa::browser::session {

using Json = nlohmann::ordered_json;
using utils::time::SystemTime;

struct SessionInfo {
    std::string id;  // random UUID, canonical lower-case form
    SystemTime created_at;
    SystemTime last_activity;
    std::vector<std::string> domains;  // first-visit order, each once
    bool cleared = false;
};

Json session_to_json(const SessionInfo& session);

enum class ClearDataType : std::uint8_t {
    Cookies,
    LocalStorage,
    SessionStorage,
    Cache,
    IndexedDB,
    History,
    All
};

std::string_view clear_type_name(ClearDataType type);
// A caller's name for a kind, compared after lower-casing ("local_storage", "IndexedDB", ...);
// nullopt for a text that names none.
std::optional<ClearDataType> parse_clear_type(std::string_view text);
// Texts in order, duplicates kept, unknown texts skipped.
std::vector<ClearDataType> parse_clear_types(const std::vector<std::string>& texts);
// "[Cookies, All]".
std::string clear_types_log_form(const std::vector<ClearDataType>& types);

struct CleanupResult {
    bool success = true;
    std::vector<ClearDataType> cleaned_types;
    SystemTime timestamp;
    std::vector<std::string> errors;
};

Json cleanup_to_json(const CleanupResult& result);

// The script that empties the open page's own view of the kinds (cookies it can read, local
// and session storage, cache storage, IndexedDB). `All` stands for the five storage kinds;
// `History` contributes only a comment (a page cannot clear its history).
std::string generate_cleanup_script(const std::vector<ClearDataType>& types);

class SessionManager {
public:
    SessionInfo start_session();
    void end_session();
    void record_domain(const std::string& host);
    // Marks the current session cleared, whatever the kinds.
    void clear_session_data(const std::vector<ClearDataType>& types);
    void clear_history();

    std::optional<SessionInfo> current() const { return current_.get(); }
    std::vector<SessionInfo> history() const { return history_.get(); }

private:
    state::Guarded<std::optional<SessionInfo>> current_{std::nullopt};
    state::Guarded<std::vector<SessionInfo>> history_{{}};
};

// A random version-4 UUID, canonical lower-case text.
std::string new_uuid();

}  // namespace corvessa::browser::session
