// GNOME's proxy settings (schema org.gnome.system.proxy, dconf path /system/proxy/).
#include <fmt/format.h>

#include "system/proxy_desktop_internal.h"
#include "system/proxy_exec.h"
#include "utils/logger.h"

namespace corvessa::system::proxy::desktop::detail {

namespace {

using exec::run_tool;

// One setting: the sub-schema ("" for the main one), the key and its GVariant text.
struct Setting {
    std::string sub;
    std::string key;
    std::string value;
};

// Values here passed valid_host/valid_bypass_entry, so quoting cannot be broken out of; the
// escape is kept anyway so the text stays a well-formed GVariant string whatever it holds.
std::string gvariant_quote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        // A quote or backslash gets a backslash in front: it's becomes 'it\'s'. take_quoted undoes
        // this when the value is read back.
        if (c == '\'' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "'";
}

std::string string_array(const std::vector<std::string>& items) {
    // A bare [] does not tell its element type, so the empty list is written with the type in
    // front.
    if (items.empty()) return "@as []";
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += gvariant_quote(items[i]);
    }
    return out + "]";
}

std::vector<Setting> settings_for(const ProxyRecord& r) {
    // Switching off touches the mode alone. Hosts, ports and the bypass list stay stored, which is
    // why took_effect ignores them for a disabled record.
    if (!r.enabled) return {{"", "mode", "'none'"}};
    const std::string host = gvariant_quote(r.host);
    const std::string port = std::to_string(r.port);
    // The mode goes last, so the proxy is switched on only once it points somewhere.
    return {
        {"http", "host", host},
        {"http", "port", port},
        {"https", "host", host},
        {"https", "port", port},
        {"socks", "host", host},
        {"socks", "port", port},
        {"", "ignore-hosts", string_array(split_bypass(r.bypass))},
        {"", "mode", "'manual'"},
    };
}

std::string schema_of(const std::string& sub) {
    // "http" gives "org.gnome.system.proxy.http"; the empty sub gives the main schema, which holds
    // the mode and the bypass list.
    return sub.empty() ? "org.gnome.system.proxy" : "org.gnome.system.proxy." + sub;
}
std::string dconf_key_of(const Setting& s) {
    // Names the same setting as schema_of plus the key, but as a dconf path: "http" and "host"
    // give "/system/proxy/http/host".
    return s.sub.empty() ? "/system/proxy/" + s.key : "/system/proxy/" + s.sub + "/" + s.key;
}

std::optional<std::string> write_with_gsettings(const std::vector<Setting>& settings) {
    for (const auto& s : settings) {
        auto run = run_tool({"gsettings", "set", schema_of(s.sub), s.key, s.value});
        // Stops at the first failure and does not roll back earlier settings. As the mode is the
        // last entry, a failure on the way leaves the desktop's mode as it was, though a host or
        // port may already be new.
        if (!run.succeeded()) return run.describe("gsettings");
    }
    return std::nullopt;
}

std::optional<std::string> write_with_dconf(const std::vector<Setting>& settings) {
    for (const auto& s : settings) {
        // dconf is given the value as GVariant text, so the quoted strings and "@as []" built for
        // gsettings serve here unchanged.
        auto run = run_tool({"dconf", "write", dconf_key_of(s), s.value});
        if (!run.succeeded()) return run.describe("dconf");
    }
    return std::nullopt;
}

// What a reader prints for one setting, or an error text. `empty` means the key is unset
// (dconf prints nothing then) and the schema's default applies.
struct Reader {
    virtual ~Reader() = default;
    // Both alternatives are strings, so only the index tells them apart: 0 is the tool's output, 1
    // an error text. Results must be built with in_place_index, and callers must test index()
    // rather than the type.
    virtual std::variant<std::string, std::string> get(const std::string& sub, const std::string& key) = 0;
    virtual const char* name() const = 0;
};

struct GsettingsReader : Reader {
    std::variant<std::string, std::string> get(const std::string& sub, const std::string& key) override {
        // gsettings prints the schema's default for a key that was never set, so output from this
        // reader is normally not blank.
        auto run = run_tool({"gsettings", "get", schema_of(sub), key});
        if (!run.succeeded())
            return std::variant<std::string, std::string>(std::in_place_index<1>, run.describe("gsettings"));
        return std::variant<std::string, std::string>(std::in_place_index<0>, run.out);
    }
    const char* name() const override { return "gsettings"; }
};

struct DconfReader : Reader {
    std::variant<std::string, std::string> get(const std::string& sub, const std::string& key) override {
        // The Setting is built only to form the path; its empty value is not used.
        auto run = run_tool({"dconf", "read", dconf_key_of(Setting{sub, key, ""})});
        if (!run.succeeded())
            return std::variant<std::string, std::string>(std::in_place_index<1>, run.describe("dconf"));
        return std::variant<std::string, std::string>(std::in_place_index<0>, run.out);
    }
    const char* name() const override { return "dconf"; }
};

bool blank(const std::string& s) {
    return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Reads mode, host, port and bypass list in turn through the given reader. The first tool failure
// or unreadable value ends the read with an error, so a caller gets a full record or none. A blank
// answer is no failure: the field keeps its ProxyRecord default.
std::variant<ProxyRecord, std::string> read_with(Reader& reader) {
    auto fail = [&](const std::string& what) {
        return std::variant<ProxyRecord, std::string>(std::in_place_index<1>, what);
    };
    ProxyRecord rec;
    auto mode = reader.get("", "mode");
    if (mode.index() == 1) return fail(std::get<1>(mode));
    if (!blank(std::get<0>(mode))) {
        auto m = parse_gvariant_string(std::get<0>(mode));
        if (!m) return fail(fmt::format("{}: unreadable proxy mode", reader.name()));
        // Any mode other than "manual", such as "auto", counts as switched off.
        rec.enabled = *m == "manual";
    }
    // Only the HTTP host and port are read, although a write sets HTTPS and SOCKS too. The check
    // after a write therefore does not compare those two.
    auto host = reader.get("http", "host");
    if (host.index() == 1) return fail(std::get<1>(host));
    if (!blank(std::get<0>(host))) {
        auto h = parse_gvariant_string(std::get<0>(host));
        if (!h) return fail(fmt::format("{}: unreadable proxy host", reader.name()));
        rec.host = *h;
    }
    auto port = reader.get("http", "port");
    if (port.index() == 1) return fail(std::get<1>(port));
    if (!blank(std::get<0>(port))) {
        auto p = parse_gvariant_port(std::get<0>(port));
        if (!p) return fail(fmt::format("{}: unreadable proxy port", reader.name()));
        rec.port = *p;
    }
    auto ignore = reader.get("", "ignore-hosts");
    if (ignore.index() == 1) return fail(std::get<1>(ignore));
    if (!blank(std::get<0>(ignore))) {
        auto list = parse_gvariant_string_array(std::get<0>(ignore));
        if (!list) return fail(fmt::format("{}: unreadable bypass list", reader.name()));
        std::string joined;
        // Rebuilds the comma form that ProxyRecord carries: ['a', 'b'] becomes "a,b".
        for (std::size_t i = 0; i < list->size(); ++i) joined += (i ? "," : "") + (*list)[i];
        rec.bypass = std::move(joined);
    }
    return rec;
}

}  // namespace

// dconf is asked only when the gsettings read failed, and it starts over with a fresh record, so
// values from the two tools are never mixed. If both fail, the two error texts are joined with ";
// ".
std::variant<ProxyRecord, std::string> gnome_read() {
    GsettingsReader gs;
    auto r = read_with(gs);
    if (r.index() == 0) return r;
    DconfReader dc;
    auto r2 = read_with(dc);
    if (r2.index() == 0) return r2;
    return fmt::format("{}; {}", std::get<1>(r), std::get<1>(r2));
}

std::optional<std::string> gnome_write(const ProxyRecord& record) {
    const auto settings = settings_for(record);
    // Returns nullopt when the desktop now holds what the record asked for, else the reason. Exit
    // code 0 from the setter is not enough, as gsettings can report success without storing
    // anything.
    auto checked = [&]() -> std::optional<std::string> {
        auto now = gnome_read();
        if (now.index() == 1) return "cannot read the settings back: " + std::get<1>(now);
        if (!took_effect(record, std::get<0>(now)))
            return std::string("the desktop did not keep the proxy settings (is a session bus running?)");
        return std::nullopt;
    };

    // An empty `gs` means that every set command succeeded. If the check afterwards fails, its
    // text is put into `gs`, so both kinds of failure reach the dconf attempt with a reason to
    // report.
    auto gs = write_with_gsettings(settings);
    if (!gs) {
        auto verdict = checked();
        if (!verdict) return std::nullopt;
        gs = "gsettings: " + *verdict;
    }
    CLOG_WARN("gsettings could not set the proxy ({}), trying dconf", *gs);
    // dconf writes the full list again, including settings gsettings may already have stored, so
    // the order with the mode last holds for this attempt too.
    if (auto dc = write_with_dconf(settings)) return fmt::format("{}; {}", *gs, *dc);
    // The dconf write has to pass the same check; its error text carries the gsettings reason as
    // well.
    if (auto verdict = checked()) return fmt::format("{}; dconf: {}", *gs, *verdict);
    return std::nullopt;
}

}  // namespace corvessa::system::proxy::desktop::detail
