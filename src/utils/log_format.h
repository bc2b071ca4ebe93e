// How one event is laid out: the JSON line of the log file and the console's readable form.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "utils/logger.h"
#include "utils/time.h"

namespace corvessa::utils::logger {

struct EventView {
    time::SystemTime time;
    Level level;
    std::string_view message;
    std::initializer_list<Field> fields;
    std::string_view target;
    std::string_view filename;  // empty: unknown
    int line = 0;               // 0: unknown
};

// Appends {"timestamp","level","fields":{"message",...},"target","filename","line_number"}
// and a line break. Bytes that are not UTF-8 are written as U+FFFD.
void append_json_line(std::string& out, const EventView& event);

// Appends the event in the console's two-line readable form, with ANSI colours if asked.
void append_console_text(std::string& out, const EventView& event, bool colour);

// Appends `s` as a JSON string literal (quotes included).
void append_json_string(std::string& out, std::string_view s);

// The target and file name of a source path: "<root>/src/core/manager.cpp" gives
// "corvessa_lib::core::manager" and "src/core/manager.cpp".
detail::SiteInfo site_info_for(std::string_view file, std::string_view source_root);

}  // namespace corvessa::utils::logger
