#include "addons/update_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace panelora::addons {
namespace {

TEST(UpdateCheck, TheUpdateCheckComparesBuildNumbersOnly) {
    using Kind = UpdateCheckResult::Kind;
    const struct {
        const char* what;
        long status;
        std::string body;
        std::string error;
        Kind kind;
        std::string log_line;
    } cases[] = {
        {"build 37 against 36, lower leading numbers", 200, R"({"version": "0.9.0.37"})", "",
         Kind::update_available, "Update available: 0.9.0.37"},
        {"same build", 200, R"({"version": "2.0.0.36"})", "", Kind::up_to_date,
         "Server is up to date."},
        {"0.0.0.0", 200, R"({"version": "0.0.0.0"})", "", Kind::up_to_date,
         "Server is up to date."},
        {"missing member", 200, R"({"other": 1})", "", Kind::up_to_date, "Server is up to date."},
        {"long build number", 200, R"({"version": "1.0.0.100000000000000000000037"})", "",
         Kind::update_available, "Update available: 1.0.0.100000000000000000000037"},
        {"beta", 200, R"({"version": "1.0.0.beta"})", "", Kind::parse_failed,
         "Version parsing failed: invalid build number: 'beta'"},
        {"empty build", 200, R"({"version": "1.0."})", "", Kind::parse_failed,
         "Version parsing failed: invalid build number: ''"},
        {"truncated document", 200, R"({"version": "1.0.0.3)", "", Kind::failed, ""},
        {"not an object", 200, R"(["1.0.0.99"])", "", Kind::failed,
         "Update check failed: the version document is not a JSON object"},
        {"version not a text", 200, R"({"version": 99})", "", Kind::failed,
         "Update check failed: \"version\" is not a text"},
        {"not found", 404, "", "", Kind::ignored, ""},
        {"transport failure", 0, "", "Timeout was reached", Kind::failed,
         "Update check failed: Timeout was reached"},
    };
    for (const auto& c : cases) {
        const UpdateCheckResult result =
            evaluate_update_document(c.status, c.body, c.error, "1.0.0.36");
        EXPECT_EQ(result.kind, c.kind) << c.what;
        if (c.kind == Kind::failed && c.log_line.empty()) {
            EXPECT_TRUE(result.log_line.starts_with("Update check failed: ")) << c.what;
        } else {
            EXPECT_EQ(result.log_line, c.log_line) << c.what;
        }
    }
    EXPECT_EQ(
        evaluate_update_document(200, R"({"version": "0.1.0.37"})", "", "1.0.0.36").latest_version,
        "0.1.0.37");
}

}  // namespace
}  // namespace panelora::addons
