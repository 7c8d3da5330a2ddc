/*
 * Reads the product catalog from JSON text into Catalog records, writes products back as JSON, and
 * builds a built-in catalog document from Settings. read_document first turns the text into a Node
 * tree with TreeBuilder, which keeps every object member in order with its repeats, so the typed
 * readers can refuse ambiguous input that an ordinary parsed object would merge. The overloaded
 * get functions then map nodes onto fields, with read_record accepting a record either as an
 * object or as a positional array, and each error message gains the key or index where it arose.
 * built_in_text writes the member names the reader's tables expect.
 */
#include "catalog/catalog.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "core/utf8.hpp"

namespace kvo::catalog {
namespace {

// Deeper documents are refused rather than risking the stack on hostile input.
constexpr std::size_t MAX_DEPTH = 128;

// A JSON value as written, object members kept in order with their repeats.
struct Node {
    enum class Type { Null, Boolean, Number, String, Array, Object };
    // Numbers are recorded by type only; their values are dropped, and no reader here accepts a
    // Number node.
    Type type = Type::Null;
    bool boolean = false;
    std::string string;
    std::vector<Node> items;        // array elements, or object member values
    std::vector<std::string> keys;  // object member names, parallel to `items`
};

// Builds the Node tree from nlohmann's SAX events.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    // Holds the outermost value, set as soon as it starts, for a container at its opening bracket.
    std::optional<Node> root;
    // Reason for the first false answer, read by read_document once parsing stops.
    std::string error;

    bool null() override { return value(Node{}); }
    bool boolean(bool v) override {
        Node n;
        n.type = Node::Type::Boolean;
        n.boolean = v;
        return value(std::move(n));
    }
    // All three number kinds collapse into one valueless Number node.
    bool number_integer(number_integer_t) override { return number(); }
    bool number_unsigned(number_unsigned_t) override { return number(); }
    bool number_float(number_float_t, const string_t&) override { return number(); }
    bool string(string_t& v) override {
        Node n;
        n.type = Node::Type::String;
        n.string = std::move(v);
        return value(std::move(n));
    }
    bool binary(binary_t&) override { return fail("binary value"); }
    bool start_object(std::size_t) override { return open(Node::Type::Object); }
    // Member names go to the innermost open object; the value that follows lands in its `items` at
    // the same index, which keeps the two vectors parallel.
    bool key(string_t& v) override {
        m_stack.back()->keys.push_back(std::move(v));
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Node::Type::Array); }
    bool end_array() override { return close(); }
    // Returning false makes sax_parse stop and answer false, with the library's message kept for
    // the caller.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        return fail(e.what());
    }

private:
    // The open containers, innermost last. Only the innermost one grows, so the pointers
    // (each into its parent's `items`) stay valid while they are on the stack.
    std::vector<Node*> m_stack;

    bool fail(std::string why) {
        error = std::move(why);
        return false;
    }
    bool number() {
        Node n;
        n.type = Node::Type::Number;
        return value(std::move(n));
    }
    // Places a value in the open container, or as the root. Answers where it went.
    Node* place(Node&& n) {
        if (m_stack.empty()) {
            root = std::move(n);
            // A container opened at top level lives in the optional, so the stack points into
            // `root`.
            return &*root;
        }
        auto& items = m_stack.back()->items;
        items.push_back(std::move(n));
        return &items.back();
    }
    bool value(Node&& n) {
        place(std::move(n));
        return true;
    }
    bool open(Node::Type type) {
        // Allows 128 nested containers; opening a 129th fails and stops the parse.
        if (m_stack.size() >= MAX_DEPTH)
            return fail("nested too deeply");
        Node n;
        n.type = type;
        // The new container is placed before being pushed, so the stored pointer refers to its
        // final spot in the parent.
        m_stack.push_back(place(std::move(n)));
        return true;
    }
    bool close() {
        // The parser pairs each close with an earlier open, so the stack holds the container being
        // closed.
        m_stack.pop_back();
        return true;
    }
};

using Status = tl::expected<void, std::string>;

// A type mismatch says what was wanted, e.g. "expected a string"; callers prefix the place where
// it happened.
Status type_error(const char* expected) { return tl::unexpected(std::string("expected ") + expected); }

Status get(const Node& n, std::string& out) {
    if (n.type != Node::Type::String)
        return type_error("a string");
    out = n.string;
    return {};
}

Status get(const Node& n, bool& out) {
    if (n.type != Node::Type::Boolean)
        return type_error("a boolean");
    out = n.boolean;
    return {};
}

Status get(const Node& n, std::vector<std::string>& out) {
    if (n.type != Node::Type::Array)
        return type_error("an array of strings");
    // Cleared first so nothing from an earlier value remains; a failure leaves the elements read
    // before it.
    out.clear();
    for (const auto& item : n.items) {
        std::string s;
        if (auto r = get(item, s); !r)
            return r;
        out.push_back(std::move(s));
    }
    return {};
}

// `downloads`: an object of strings; a repeated member keeps its last value.
Status get(const Node& n, std::map<std::string, std::string>& out) {
    if (n.type != Node::Type::Object)
        return type_error("an object of strings");
    out.clear();
    for (std::size_t i = 0; i < n.items.size(); ++i) {
        std::string s;
        if (auto r = get(n.items[i], s); !r)
            return tl::unexpected("`" + n.keys[i] + "`: " + r.error());
        // Assignment overwrites an earlier value for the same name, and the map keeps names
        // sorted.
        out[n.keys[i]] = std::move(s);
    }
    return {};
}

// Binds a member name to the reader that fills the matching member of T; captureless lambdas
// convert to the function pointer, which lets the tables be constexpr.
template <class T> struct Field {
    std::string_view key;
    Status (*read)(const Node&, T&);
};

// A record from an object (keys in any order, unknown ones skipped, no name repeated) or from an
// array of its values in key order (may stop early, but not before the required keys).
template <class T, std::size_t N>
Status read_record(const Node& n, T& out, const std::array<Field<T>, N>& fields, std::size_t required) {
    if (n.type == Node::Type::Object) {
        // Any repeated name, known or not, makes the record ambiguous.
        std::unordered_set<std::string_view> names;
        names.reserve(n.keys.size());
        for (const auto& key : n.keys)
            if (!names.insert(key).second)
                return tl::unexpected("repeated key `" + key + "`");
        // Marks which table entries appeared, so the required ones can be checked after all
        // members are read.
        std::array<bool, N> seen{};
        for (std::size_t i = 0; i < n.items.size(); ++i) {
            std::size_t f = 0;
            // Linear search of the field table, at most N comparisons per member; a name not in
            // the table is skipped.
            while (f < N && fields[f].key != n.keys[i])
                ++f;
            if (f == N)
                continue;
            seen[f] = true;
            if (auto r = fields[f].read(n.items[i], out); !r)
                return tl::unexpected("`" + n.keys[i] + "`: " + r.error());
        }
        // Only the first `required` entries of a table are mandatory, so tables list their
        // required keys first.
        for (std::size_t f = 0; f < required; ++f)
            if (!seen[f])
                return tl::unexpected("missing key `" + std::string(fields[f].key) + "`");
        return {};
    }
    if (n.type == Node::Type::Array) {
        // Positional form: element i fills field i, e.g. a three-element product array fills id,
        // name and kind, and a shorter one names the first field it lacks.
        if (n.items.size() > N)
            return tl::unexpected(std::string("too many elements"));
        if (n.items.size() < required)
            return tl::unexpected("missing key `" + std::string(fields[n.items.size()].key) + "`");
        for (std::size_t f = 0; f < n.items.size(); ++f)
            if (auto r = fields[f].read(n.items[f], out); !r)
                return tl::unexpected("`" + std::string(fields[f].key) + "`: " + r.error());
        return {};
    }
    return type_error("an object or an array");
}

Status get(const Node& n, Text& out) {
    static constexpr std::array<Field<Text>, 2> fields{{
        {"vi", [](const Node& v, Text& t) { return get(v, t.vi); }},
        {"en", [](const Node& v, Text& t) { return get(v, t.en); }},
    }};
    // Neither language is required; an absent one keeps the value `out` already has.
    return read_record(n, out, fields, 0);
}

Status get(const Node& n, TextList& out) {
    static constexpr std::array<Field<TextList>, 2> fields{{
        {"vi", [](const Node& v, TextList& t) { return get(v, t.vi); }},
        {"en", [](const Node& v, TextList& t) { return get(v, t.en); }},
    }};
    return read_record(n, out, fields, 0);
}

// Stringizes the member name into the key, so each key is spelled like the Product member it
// fills.
#define KVO_PRODUCT_FIELD(member) {#member, [](const Node& v, Product& p) { return get(v, p.member); }}

Status get(const Node& n, Product& out) {
    // The order here is the positional order of the array form, and the first three entries, id,
    // name and kind, are the required ones.
    static constexpr std::array<Field<Product>, PRODUCT_KEY_COUNT> fields{{
        KVO_PRODUCT_FIELD(id),          KVO_PRODUCT_FIELD(name),
        KVO_PRODUCT_FIELD(kind),        KVO_PRODUCT_FIELD(icon),
        KVO_PRODUCT_FIELD(color),       KVO_PRODUCT_FIELD(category),
        KVO_PRODUCT_FIELD(tagline),     KVO_PRODUCT_FIELD(description),
        KVO_PRODUCT_FIELD(formats),     KVO_PRODUCT_FIELD(soon),
        KVO_PRODUCT_FIELD(aax_shipped), KVO_PRODUCT_FIELD(features),
        KVO_PRODUCT_FIELD(bundle),      KVO_PRODUCT_FIELD(app_name),
        KVO_PRODUCT_FIELD(win_exe),     KVO_PRODUCT_FIELD(win_silent_args),
        KVO_PRODUCT_FIELD(feed),        KVO_PRODUCT_FIELD(feed_kind),
        KVO_PRODUCT_FIELD(downloads),   KVO_PRODUCT_FIELD(pkg_ids),
        KVO_PRODUCT_FIELD(manual),      KVO_PRODUCT_FIELD(hidden),
    }};
    return read_record(n, out, fields, 3);
}

#undef KVO_PRODUCT_FIELD

// Each product starts from a default Product, so members absent from its record keep those
// defaults; errors gain the element index, e.g. "[2] missing key `kind`".
Status get(const Node& n, std::vector<Product>& out) {
    if (n.type != Node::Type::Array)
        return type_error("an array of products");
    out.clear();
    for (std::size_t i = 0; i < n.items.size(); ++i) {
        Product p;
        if (auto r = get(n.items[i], p); !r)
            return tl::unexpected("[" + std::to_string(i) + "] " + r.error());
        out.push_back(std::move(p));
    }
    return {};
}

Status get(const Node& n, Catalog& out) {
    static constexpr std::array<Field<Catalog>, 2> fields{{
        {"base_url", [](const Node& v, Catalog& c) { return get(v, c.base_url); }},
        {"products", [](const Node& v, Catalog& c) { return get(v, c.products); }},
    }};
    // Both members are optional; other top-level members, such as the built-in document's
    // `schema`, are skipped.
    return read_record(n, out, fields, 0);
}

} // namespace

Result<Catalog> read_document(std::string_view text) {
    // The JSON library would skip a byte-order mark; standard JSON does not allow one.
    if (text.starts_with(utf8::BYTE_ORDER_MARK))
        return Err("unreadable: byte-order mark");
    TreeBuilder builder;
    bool ok = false;
    try {
        // The last argument makes the parser demand that nothing but white space follows the
        // value.
        ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& e) {
        return Err(std::string("unreadable: ") + e.what());
    }
    // A stopped parse and an empty tree are both reported as unreadable with the builder's reason.
    if (!ok || !builder.root)
        return Err("unreadable: " + builder.error);
    Catalog catalog;
    // Types are checked only after the whole text parsed, so a syntax error is reported ahead of
    // any type error.
    if (auto r = get(*builder.root, catalog); !r)
        return Err("unreadable: " + r.error());
    return catalog;
}

// Both languages are always written, even when empty, so the object has a fixed shape.
Json to_json(const Text& text) {
    Json j = Json::object();
    j["vi"] = text.vi;
    j["en"] = text.en;
    return j;
}

Json to_json(const TextList& list) {
    Json j = Json::object();
    j["vi"] = list.vi;
    j["en"] = list.en;
    return j;
}

Json to_json(const Latest& latest) {
    Json j = Json::object();
    j["version"] = latest.version;
    j["notes"] = latest.notes;
    j["url"] = latest.url;
    return j;
}

// Writes every Product member under the same key the reader's table uses; members of `object` with
// those names are overwritten and any others are left in place.
void write_product(Json& object, const Product& p) {
    object["id"] = p.id;
    object["name"] = p.name;
    object["kind"] = p.kind;
    object["icon"] = p.icon;
    object["color"] = p.color;
    object["category"] = to_json(p.category);
    object["tagline"] = to_json(p.tagline);
    object["description"] = to_json(p.description);
    object["formats"] = p.formats;
    object["soon"] = p.soon;
    object["aax_shipped"] = p.aax_shipped;
    object["features"] = to_json(p.features);
    object["bundle"] = p.bundle;
    object["app_name"] = p.app_name;
    object["win_exe"] = p.win_exe;
    object["win_silent_args"] = p.win_silent_args;
    object["feed"] = p.feed;
    object["feed_kind"] = p.feed_kind;
    // The map's names are unique, so members are appended without searching the object for each.
    Json downloads = Json::object();
    auto& members = downloads.get_ref<Json::object_t&>();
    members.reserve(p.downloads.size());
    // Members follow the map's order, that is sorted by platform name.
    for (const auto& [platform, address] : p.downloads)
        members.emplace_back(platform, address);
    object["downloads"] = std::move(downloads);
    object["pkg_ids"] = p.pkg_ids;
    object["manual"] = to_json(p.manual);
    object["hidden"] = p.hidden;
}

namespace {

// Builds a two-language object shaped like Text.
Json text(const char* vi, const char* en) { return Json{{"vi", vi}, {"en", en}}; }

// Fills only the members all plugin rows share at the start; the caller and finish_plugin_row add
// the rest.
Json plugin_row(const std::string& id, const std::string& name, const char* icon, const char* color) {
    Json row = Json::object();
    row["id"] = id;
    row["name"] = name;
    row["kind"] = "plugin";
    row["icon"] = icon;
    row["color"] = color;
    return row;
}

// Derives the bundle from the name and the feed path and three package identifiers from the id,
// e.g. id "x" gives feed "updates/x.json" and identifiers ending in .vst3, .au and .aax.
void finish_plugin_row(Json& row, const std::string& id, const std::string& name) {
    row["bundle"] = name;
    row["feed"] = "updates/" + id + ".json";
    row["feed_kind"] = "plugin";
    const std::string prefix = "com.morvainaudio." + id;
    row["pkg_ids"] = {prefix + ".vst3", prefix + ".au", prefix + ".aax"};
}

// Applications get no formats, the silent-install argument /S, the fixed icon "app" and the feed
// kind from Settings.
Json app_row(const std::string& id, const std::string& name, const char* color, const Settings& settings) {
    Json row = Json::object();
    row["id"] = id;
    row["name"] = name;
    row["kind"] = "app";
    row["icon"] = "app";
    row["color"] = color;
    row["formats"] = Json::array();
    row["app_name"] = name;
    row["win_silent_args"] = {"/S"};
    row["feed_kind"] = settings.shell_feed_kind;
    return row;
}

} // namespace

// Manual addresses are absolute under settings.catalog_base_url, while download and feed paths are
// written as relative strings.
std::string built_in_text(const Settings& settings) {
    const std::string& base = settings.catalog_base_url;
    Json products = Json::array();

    Json glimra = plugin_row("kvo-glimra", "KVO Glimra", "bus", "#f0913a");
    glimra["category"] = text("Xử lý mix bus", "Mix-bus processor");
    glimra["tagline"] = text("Một plugin duy nhất cho stereo bus", "The one plug-in for your stereo bus");
    glimra["description"] =
        text("Một chuỗi xử lý tự đặt mức vào, cân bằng dải trầm, trung và cao, thêm độ ấm, mở rộng âm "
             "trường và nâng độ lớn mà không bị clip — bạn vẫn có thể tinh chỉnh bằng tay.",
             "A chain that sets the input level, balances lows, mids and highs, adds warmth, widens the "
             "image and raises loudness without clipping — and stays open to manual adjustment.");
    glimra["formats"] = {"VST3", "AU"};
    finish_plugin_row(glimra, "kvo-glimra", "KVO Glimra");
    // The base is joined directly to "manual/", so it needs a trailing slash for a well-formed
    // address.
    glimra["manual"] = Json{{"vi", base + "manual/kvo-glimra/"}, {"en", base + "manual/kvo-glimra/en.html"}};
    products.push_back(std::move(glimra));

    Json vossel = plugin_row("kvo-vossel", "KVO Vossel", "vocal", "#e4d8bd");
    vossel["category"] = text("EQ cho giọng hát", "Vocal equaliser");
    // Products marked `soon` get an empty tagline and a short placeholder description, and no
    // manual, features or downloads.
    vossel["tagline"] = text("", "");
    vossel["description"] = text("Sắp ra mắt.", "Coming soon.");
    vossel["formats"] = Json::array();
    vossel["soon"] = true;
    finish_plugin_row(vossel, "kvo-vossel", "KVO Vossel");
    products.push_back(std::move(vossel));

    Json tamrik = plugin_row("kvo-tamrik", "KVO Tamrik", "meter", "#5bd68a");
    tamrik["category"] = text("Đồng hồ đo độ lớn", "Loudness meter");
    tamrik["tagline"] = text("Độ lớn, true peak và LRA hiển thị trực tiếp trên điện thoại",
                             "Loudness, true peak and loudness range, live on your phone");
    tamrik["description"] =
        text("Đồng hồ đo độ lớn cho mix bus theo EBU R128, có lịch sử và phổ tần; xem trên điện thoại "
             "hoặc máy tính bảng qua mã QR, nhắc nghỉ ngơi, và phân tích file nhạc để phát hiện nguồn "
             "nén mất dữ liệu.",
             "A loudness meter for the mix bus after EBU R128 with history and spectrum, a phone or "
             "tablet view reached through a QR code, a rest reminder, and analysis of music files that "
             "spots lossy sources.");
    tamrik["formats"] = {"VST3", "AU"};
    tamrik["features"] = Json{
        {"vi",
         {"Độ lớn tức thời, ngắn hạn và tích hợp theo EBU R128", "True peak và dải độ lớn (LRA)",
          "Lịch sử độ lớn và phổ tần", "Xem trên điện thoại hoặc máy tính bảng qua mã QR",
          "Nhắc nghỉ ngơi và phân tích file nhạc để phát hiện nguồn nén mất dữ liệu",
          "Nhẹ CPU, không thêm độ trễ"}},
        {"en",
         {"Momentary, short-term and integrated loudness after EBU R128", "True peak and loudness range (LRA)",
          "Loudness history and spectrum", "Phone or tablet view through a QR code",
          "Rest reminder and analysis of music files that spots lossy sources",
          "Low CPU load, no added latency"}},
    };
    finish_plugin_row(tamrik, "kvo-tamrik", "KVO Tamrik");
    tamrik["manual"] = Json{{"vi", base + "manual/kvo-tamrik/"}, {"en", base + "manual/kvo-tamrik/en.html"}};
    products.push_back(std::move(tamrik));

    Json pellow = app_row("pellow", "Pellow", "#cfcabe", settings);
    pellow["category"] = text("Ứng dụng", "Application");
    pellow["tagline"] = text("Chuẩn bị multitrack trước khi mix, xuất session cho 7 DAW",
                             "Prepare multitracks before mixing and export sessions for seven DAWs");
    pellow["description"] =
        text("Loại bỏ track im lặng, đặt tên và sắp xếp track, định tuyến bus, phát hiện stereo giả và "
             "xuất session cho DAW của bạn.",
             "Removes silent tracks, names and orders tracks, routes buses, catches fake stereo and "
             "exports a session for your DAW.");
    pellow["win_exe"] = "pellow.exe";
    pellow["feed"] = "updates/latest.json";
    // Keys are platform names; read back, they fill Product's `downloads` map.
    pellow["downloads"] = Json{{"macos", "download/Pellow_mac.dmg"}, {"windows", "download/Pellow_win_setup.exe"}};
    products.push_back(std::move(pellow));

    Json nadrel = app_row("nadrel", "KVO Nadrel", "#ff5d4f", settings);
    nadrel["category"] = text("Công cụ sáng tác", "Songwriting tool");
    nadrel["tagline"] = text("", "");
    nadrel["description"] = text("Sắp ra mắt.", "Coming soon.");
    nadrel["soon"] = true;
    nadrel["win_exe"] = "kvo-nadrel.exe";
    nadrel["feed"] = "updates/nadrel-latest.json";
    nadrel["downloads"] =
        Json{{"macos", "download/KVONadrel_mac.dmg"}, {"windows", "download/KVONadrel_win_setup.exe"}};
    products.push_back(std::move(nadrel));

    Json document = Json::object();
    // `schema` is not in the reader's Catalog table, so read_document skips it.
    document["schema"] = 1;
    document["base_url"] = base;
    document["products"] = std::move(products);
    // Pretty-printed with two-space indentation.
    return document.dump(2);
}

} // namespace kvo::catalog
