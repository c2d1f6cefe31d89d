/*
 * Turns the command line into a SimOptions in one pass from left to right, starting from that
 * type's default values. Options with a value take the next argument, and each value is checked
 * for form and range before it is stored. The first mistake ends the parse with a message, so a
 * caller gets either complete options or an error, never a half-read set. Nothing is printed or
 * opened here.
 */
#include "sim_options.hpp"

#include <charconv>

namespace panelora::sim {

namespace {

// Accepts the text only if the number fills it and lies within both bounds. "30" passes for 1 to
// 120; "30fps" stops early, "+30" and " 30" do not parse, an empty text is an error, and a number
// too big for int is reported by from_chars instead of wrapping.
std::optional<int> whole_number(std::string_view text, int lowest, int highest) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < lowest ||
        value > highest) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// The defaults and ranges in this text are repeated by hand from SimOptions and from the checks in
// the parser, so a change to one needs the other.
std::string sim_usage() {
    return "Usage: x-plane-sim [options]\n"
           "Stands in for X-Plane and its companion plugin on 127.0.0.1.\n"
           "\n"
           "  --config FILE          the server's deployment file: ports (XPLANE_PORT, MY_PORT,\n"
           "                         PLUGIN_TEXTURE_PORT) and the layout key XOR_KEY\n"
           "  --family NAME          toliss (an A320neo, default) or default (a Cessna 172)\n"
           "  --xplane-dir DIR       X-Plane folder to fill (default: a temporary one, removed at "
           "exit)\n"
           "  --fps N                frames per second of each display (1-120, default 30)\n"
           "  --display-size WxH     size of one display in pixels (default 400x400)\n"
           "  --image-format FORMAT  png (default) or webp\n"
           "  --no-2d-panel          an aircraft without a 2D panel: textures are picked by hand\n"
           "  --data-output          also send data output row 108 to the server's port\n"
           "  --help                 this text\n";
}

std::variant<SimOptions, SimOptionsError> parse_sim_options(const std::vector<std::string>& args) {
    SimOptions options;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string& option = args[k];
        // Moves k on to the value, so the loop does not read it again as an option; call it once
        // per option. The reference `option` still names the option afterwards, which the error
        // message relies on.
        const auto value = [&]() -> std::optional<std::string> {
            if (k + 1 >= args.size()) {
                return std::nullopt;
            }
            return args[++k];
        };
        // Parsing goes on after this, so a mistake later on the line is reported instead of the
        // help. A repeated option is no mistake: the last one wins.
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--no-2d-panel") {
            options.no_2d_panel = true;
        } else if (option == "--data-output") {
            options.data_output = true;
        } else if (option == "--config" || option == "--xplane-dir" || option == "--family" ||
                   option == "--fps" || option == "--display-size" || option == "--image-format") {
            // The next argument is taken whatever it looks like: in "--config --help" the file is
            // named "--help".
            const auto text = value();
            if (!text || text->empty()) {
                return SimOptionsError{option + " needs a value"};
            }
            if (option == "--config") {
                options.config_file = *text;
            } else if (option == "--xplane-dir") {
                options.xplane_dir = *text;
            } else if (option == "--family") {
                const auto family = parse_family(*text);
                if (!family) {
                    return SimOptionsError{"unknown family " + *text + " (toliss or default)"};
                }
                options.family = *family;
            } else if (option == "--fps") {
                const auto fps = whole_number(*text, 1, 120);
                if (!fps) {
                    return SimOptionsError{"--fps takes a whole number from 1 to 120"};
                }
                options.frames_per_second = *fps;
            } else if (option == "--display-size") {
                // "640x480" splits at index 3 into 640 and 480. Only the first lower-case x
                // counts, so "640x480x2" leaves "480x2" as the height and fails.
                const auto cross = text->find('x');
                const auto width = whole_number(std::string_view(*text).substr(0, cross), 64, 2048);
                // The test for npos is needed because npos + 1 wraps to 0: the height would then
                // be read from the whole text, and "400" would pass as 400x400.
                const auto height =
                    cross == std::string::npos
                        ? std::nullopt
                        : whole_number(std::string_view(*text).substr(cross + 1), 64, 2048);
                if (!width || !height) {
                    return SimOptionsError{
                        "--display-size takes WIDTHxHEIGHT, each from 64 to 2048"};
                }
                options.width = *width;
                // Only --image-format can get here, since the outer condition lists the options
                // with values. A new one needs a branch of its own above this.
                options.height = *height;
            } else {
                const auto format = parse_image_format(*text);
                if (!format) {
                    return SimOptionsError{"unknown image format " + *text + " (png or webp)"};
                }
                options.format = *format;
            }
        } else {
            return SimOptionsError{"unknown option " + option};
        }
    }
    return options;
}

}  // namespace panelora::sim
