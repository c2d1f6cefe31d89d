#include "core/formats/json_reader.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace panelora::core {

namespace {

using Members = Json::object_t::Container;

std::string too_deep(std::size_t max_depth) {
    return "JSON nested deeper than " + std::to_string(max_depth) + " levels";
}

std::string too_long(std::size_t size, std::size_t max_bytes) {
    return "JSON text of " + std::to_string(size) + " bytes is over the limit of " +
           std::to_string(max_bytes);
}

// Where each member of a large object stands, by name. The object type finds a name by going
// through its members one by one, so building an object of n members through it takes n * n / 2
// comparisons: 100,000 members cost seconds. Objects up to SMALL_OBJECT members are still
// searched that way (it is the quickest for them); larger ones get this open-addressing table of
// positions, which hashes the names where they stand in the object.
class MemberIndex {
  public:
    static constexpr std::size_t SMALL_OBJECT = 16;

    // The position of `name` among `members`, or nullopt after noting that it will be added at
    // the end.
    std::optional<std::size_t> find_or_note(const Members& members, std::string_view name) {
        if (_slots.empty()) {
            if (members.size() < SMALL_OBJECT) {
                for (std::size_t i = 0; i < members.size(); ++i) {
                    if (members[i].first == name) {
                        return i;
                    }
                }
                return std::nullopt;
            }
            _rebuild(members, 4 * SMALL_OBJECT);
        }
        std::size_t slot = _home(name);
        while (_slots[slot] != EMPTY) {
            const std::size_t position = _slots[slot];
            if (members[position].first == name) {
                return position;
            }
            slot = (slot + 1) & (_slots.size() - 1);
        }
        _slots[slot] = static_cast<std::uint32_t>(members.size());
        ++_used;
        if (2 * _used > _slots.size()) {
            // Rebuilt once the member is in place (see added()).
            _grow = true;
        }
        return std::nullopt;
    }

    // Called once the noted member has been appended.
    void added(const Members& members) {
        if (_grow) {
            _grow = false;
            _rebuild(members, 2 * _slots.size());
        }
    }

  private:
    static constexpr std::uint32_t EMPTY = UINT32_MAX;

    std::size_t _home(std::string_view name) const {
        return std::hash<std::string_view>{}(name) & (_slots.size() - 1);
    }

    void _rebuild(const Members& members, std::size_t size) {
        _slots.assign(size, EMPTY);
        _used = members.size();
        for (std::size_t position = 0; position < members.size(); ++position) {
            std::size_t slot = _home(members[position].first);
            while (_slots[slot] != EMPTY) {
                slot = (slot + 1) & (_slots.size() - 1);
            }
            _slots[slot] = static_cast<std::uint32_t>(position);
        }
    }

    std::vector<std::uint32_t> _slots;  // a power of two in size, at most half used
    std::size_t _used = 0;
    bool _grow = false;
};

// Counts the nesting of the parser's events and stops it past the limit. The parser itself keeps
// its own stack on the heap, so only what is built from its events could go too deep.
class DepthGuard {
  public:
    explicit DepthGuard(std::size_t max_depth) : _max_depth(max_depth) {}

    bool open() {
        if (_depth >= _max_depth) {
            error = too_deep(_max_depth);
            over_limits = true;
            return false;
        }
        ++_depth;
        return true;
    }
    void close() { --_depth; }

    std::string error;
    bool over_limits = false;

  private:
    std::size_t _max_depth;
    std::size_t _depth = 0;
};

// Builds the value from the parser's events: containers are filled in place, object members are
// appended directly to the object's member list and found through a MemberIndex.
class BoundedBuilder final : public nlohmann::json_sax<Json> {
  public:
    explicit BoundedBuilder(std::size_t max_depth) : _guard(max_depth) {}

    Json take() { return std::move(_root); }
    JsonReadError error() const {
        return {_guard.error.empty() ? "invalid JSON" : _guard.error, _guard.over_limits};
    }

    bool null() override { return _place(nullptr), true; }
    bool boolean(bool value) override { return _place(value), true; }
    bool number_integer(number_integer_t value) override { return _place(value), true; }
    bool number_unsigned(number_unsigned_t value) override { return _place(value), true; }
    bool number_float(number_float_t value, const string_t&) override {
        return _place(value), true;
    }
    bool string(string_t& value) override { return _place(std::move(value)), true; }
    bool binary(binary_t& value) override { return _place(Json::binary(std::move(value))), true; }

    bool start_object(std::size_t) override { return _open(Json::object()); }
    bool key(string_t& name) override {
        Open& object = _stack.back();
        Members& members = object.value->get_ref<Json::object_t&>();
        if (const auto position = object.index.find_or_note(members, name)) {
            // A repeated name keeps its first place and takes the last value, as the object
            // type's own insertion does.
            _slot = &members[*position].second;
            return true;
        }
        members.emplace_back(std::move(name), nullptr);
        object.index.added(members);
        _slot = &members.back().second;
        return true;
    }
    bool end_object() override { return _close(); }
    bool start_array(std::size_t) override { return _open(Json::array()); }
    bool end_array() override { return _close(); }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& failure) override {
        _guard.error = failure.what();
        return false;
    }

  private:
    struct Open {
        Json* value;
        MemberIndex index;  // objects only
    };

    // Puts a value where the text has it. A container's elements never move while one of them
    // is open: the container only grows after its open element has been closed.
    Json* _place(Json value) {
        if (_stack.empty()) {
            _root = std::move(value);
            return &_root;
        }
        Json& parent = *_stack.back().value;
        if (parent.is_array()) {
            auto& elements = parent.get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *_slot = std::move(value);
        return _slot;
    }

    bool _open(Json container) {
        if (!_guard.open()) {
            return false;
        }
        _stack.push_back({_place(std::move(container)), {}});
        return true;
    }

    bool _close() {
        _guard.close();
        _stack.pop_back();
        return true;
    }

    DepthGuard _guard;
    Json _root;
    std::vector<Open> _stack;
    Json* _slot = nullptr;  // the value of the object member whose name came last
};

// The same events, only counted.
class BoundedAcceptor final : public nlohmann::json_sax<Json> {
  public:
    explicit BoundedAcceptor(std::size_t max_depth) : _guard(max_depth) {}

    JsonReadError error() const {
        return {_guard.error.empty() ? "invalid JSON" : _guard.error, _guard.over_limits};
    }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return _guard.open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return _guard.close(), true; }
    bool start_array(std::size_t) override { return _guard.open(); }
    bool end_array() override { return _guard.close(), true; }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& failure) override {
        _guard.error = failure.what();
        return false;
    }

  private:
    DepthGuard _guard;
};

// The JSON library takes a NUL byte for the end of the text, as it does for a C string, and
// would read "1\0anything" as 1. NULs that only pad the end (a C program's datagram) are
// dropped; one with anything after it leaves the rest unread, so the text is refused: nothing
// may be taken for JSON, stored and later fail to read back.
std::string_view before_padding(std::string_view text) {
    const auto nul = text.find('\0');
    if (nul == std::string_view::npos) {
        return text;
    }
    if (text.find_first_not_of('\0', nul) != std::string_view::npos) {
        throw JsonReadError("invalid JSON: a NUL byte at offset " + std::to_string(nul), false);
    }
    return text.substr(0, nul);
}

template <typename Sax>
bool run_parser(std::string_view text, Sax& sax) {
    text = before_padding(text);
    return Json::sax_parse(text.begin(), text.end(), &sax);
}

}  // namespace

Json read_json(std::string_view text, const JsonLimits& limits) {
    if (text.size() > limits.max_bytes) {
        throw JsonReadError(too_long(text.size(), limits.max_bytes), true);
    }
    BoundedBuilder builder(limits.max_depth);
    if (!run_parser(text, builder)) {
        throw builder.error();
    }
    return builder.take();
}

std::optional<Json> try_read_json(std::string_view text, std::string* error,
                                  const JsonLimits& limits) {
    try {
        return read_json(text, limits);
    } catch (const JsonReadError& failure) {
        if (error != nullptr) {
            *error = failure.what();
        }
        return std::nullopt;
    }
}

void check_json(std::string_view text, const JsonLimits& limits) {
    if (text.size() > limits.max_bytes) {
        throw JsonReadError(too_long(text.size(), limits.max_bytes), true);
    }
    BoundedAcceptor acceptor(limits.max_depth);
    if (!run_parser(text, acceptor)) {
        throw acceptor.error();
    }
}

bool accepts_json(std::string_view text, const JsonLimits& limits, std::string* error) {
    try {
        check_json(text, limits);
        return true;
    } catch (const JsonReadError& failure) {
        if (error != nullptr) {
            *error = failure.what();
        }
        return false;
    }
}

std::size_t json_depth(const Json& value) {
    struct Pending {
        const Json* value;
        std::size_t depth;  // of the containers it stands in
    };
    std::size_t deepest = 0;
    std::vector<Pending> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured()) {
            continue;
        }
        deepest = std::max(deepest, depth + 1);
        for (const Json& element : *current) {
            if (element.is_structured()) {
                pending.push_back({&element, depth + 1});
            }
        }
    }
    return deepest;
}

}  // namespace panelora::core
