#include "core/json.hpp"

#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kvo {
namespace {

// Objects this small are searched member by member; larger ones get a hash index of their names.
constexpr std::size_t SCAN_LIMIT = 8;

// An object's members as the vector they are (ordered_map's operator[] takes a name).
using Members = Json::object_t::Container;

// Positions of an object's members, hashed and compared by member name.
struct NameHash {
    const Members* members;
    std::size_t operator()(std::size_t at) const { return std::hash<std::string_view>{}((*members)[at].first); }
};
struct NameEqual {
    const Members* members;
    bool operator()(std::size_t a, std::size_t b) const { return (*members)[a].first == (*members)[b].first; }
};
using NameIndex = std::unordered_set<std::size_t, NameHash, NameEqual>;

// Builds the value from the parser's events, appending each new member to its object instead of
// searching the object for the name (ordered_json's own insertion does, member by member).
class OrderedBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Json root;

    bool null() { return place(nullptr); }
    bool boolean(bool v) { return place(v); }
    bool number_integer(number_integer_t v) { return place(v); }
    bool number_unsigned(number_unsigned_t v) { return place(v); }
    bool number_float(number_float_t v, const string_t&) { return place(v); }
    bool string(string_t& v) { return place(std::move(v)); }
    bool binary(binary_t& v) { return place(std::move(v)); }
    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        Open& object = m_stack.back();
        Members& members = *object.value->get_ptr<Json::object_t*>();
        if (members.size() < SCAN_LIMIT) {
            for (auto& member : members)
                if (member.first == name) {
                    m_member = &member.second;
                    return true;
                }
            members.emplace_back(std::move(name), Json());
            m_member = &members.back().second;
            return true;
        }
        if (object.index.empty()) {
            object.index = NameIndex(2 * SCAN_LIMIT, NameHash{&members}, NameEqual{&members});
            for (std::size_t at = 0; at < members.size(); ++at)
                object.index.insert(at);
        }
        members.emplace_back(std::move(name), Json());
        auto [found, added] = object.index.insert(members.size() - 1);
        if (!added)
            members.pop_back();
        m_member = &members[*found].second;
        return true;
    }

    template <class Exception> bool parse_error(std::size_t, const std::string&, const Exception&) { return false; }

private:
    struct Open {
        Json* value;
        NameIndex index{0, NameHash{nullptr}, NameEqual{nullptr}};
    };

    // Open containers, innermost last; only the innermost grows, so the pointers stay valid.
    std::vector<Open> m_stack;
    Json* m_member = nullptr; // the value slot of the member whose name came last

    template <class Value> Json* put(Value&& v) {
        if (m_stack.empty()) {
            root = Json(std::forward<Value>(v));
            return &root;
        }
        Json& container = *m_stack.back().value;
        if (container.is_array()) {
            auto& items = *container.get_ptr<Json::array_t*>();
            items.emplace_back(std::forward<Value>(v));
            return &items.back();
        }
        *m_member = Json(std::forward<Value>(v));
        return m_member;
    }
    template <class Value> bool place(Value&& v) {
        put(std::forward<Value>(v));
        return true;
    }
    bool open(Json::value_t type) {
        m_stack.push_back(Open{put(type)});
        return true;
    }
    bool close() {
        m_stack.pop_back();
        return true;
    }
};

} // namespace

std::optional<Json> parse_ordered(std::string_view text) {
    OrderedBuilder builder;
    try {
        if (!Json::sax_parse(text, &builder, Json::input_format_t::json, true))
            return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    return std::move(builder.root);
}

} // namespace kvo
