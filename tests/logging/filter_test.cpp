// The log filter: the default list, the log-filter variable, the fixed ERROR-only targets.

#include <gmock/gmock.h>

#include "logging/filter.h"
#include "logging/pipeline.h"

namespace zyq::log {
namespace {

constexpr const char* kApp = "zyq_desk_v2";
constexpr const char* kAudio = "zyq_desk_v2::services::audio";
constexpr const char* kOther = "hyper::client";

struct Admission {
    Level level;
    const char* target;
    bool admitted;
};

struct FilterCase {
    const char* name;
    const char* value;  // the variable's value; nullptr when unset
    std::vector<Admission> checks;
    Level max_level;
};

// Each case builds a filter from a raw variable value and probes it with level/target pairs, so
// one table covers the parser, the fallback and the fixed targets together.
TEST(LogFilter, VariableValuesAndTheDefaultList) {
    // Under the default list the app root and its modules pass Debug but not Trace, other targets
    // pass Info but not Debug, and the export-diagnostics and clipboard targets pass only Error.
    const std::vector<Admission> default_list = {
        {Level::Debug, kApp, true},         {Level::Debug, kAudio, true},
        {Level::Trace, kAudio, false},      {Level::Info, kOther, true},
        {Level::Debug, kOther, false},      {Level::Error, kExportDiagnosticsTarget, true},
        {Level::Warn, kExportDiagnosticsTarget, false}, {Level::Warn, kClipboardTarget, false},
    };
    // Any malformed value (bad bytes, an unknown level, an empty target) drops the whole value and
    // applies the default list, never a partial one. "off" and the empty value still leave the
    // fixed targets at Error, so max_level is Error rather than Off. In "most specific wins",
    // "zyq_other" falls under "zyq=error", so target matching here is a plain text prefix, and
    // kAudio falls under "zyq_desk_v2::services=off".
    const FilterCase cases[] = {
        {"unset", nullptr, default_list, Level::Debug},
        {"not UTF-8", "zyq_desk_v2=trace\xff", default_list, Level::Debug},
        {"a level that is no level", "zyq_desk_v2=loud", default_list, Level::Debug},
        {"one bad piece spoils all", "zyq_desk_v2=trace,=debug", default_list, Level::Debug},
        {"empty",
         "",
         {{Level::Error, kApp, false},
          {Level::Error, kOther, false},
          {Level::Error, kExportDiagnosticsTarget, true},
          {Level::Error, kClipboardTarget, true}},
         Level::Error},
        {"warn",
         "warn",
         {{Level::Info, kApp, false}, {Level::Warn, kApp, true}, {Level::Error, kOther, true}},
         Level::Warn},
        {"case and empty pieces",
         ",,WARN,,zyq_desk_v2=Trace,",
         {{Level::Trace, kAudio, true}, {Level::Info, kOther, false}},
         Level::Trace},
        {"fixed targets cannot be raised",
         "otlp_export=trace,qt.qpa.clipboard=debug,trace",
         {{Level::Warn, kExportDiagnosticsTarget, false},
          {Level::Error, kExportDiagnosticsTarget, true},
          {Level::Debug, kClipboardTarget, false},
          {Level::Trace, kOther, true}},
         Level::Trace},
        {"a target alone admits every level",
         "zyq_desk_v2::services::audio",
         {{Level::Trace, kAudio, true}, {Level::Error, kApp, false}},
         Level::Trace},
        {"most specific wins",
         "zyq=error,zyq_desk_v2=debug,zyq_desk_v2::services=off,info",
         {{Level::Debug, kApp, true},
          {Level::Error, kAudio, false},
          {Level::Warn, "zyq_other", false},
          {Level::Info, kOther, true},
          {Level::Debug, kOther, false}},
         Level::Debug},
        {"off everywhere",
         "off",
         {{Level::Error, kApp, false}, {Level::Error, kExportDiagnosticsTarget, true}},
         Level::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null value stands for the variable being unset.
        const Filter f = build_filter(c.value);
        for (const auto& a : c.checks)
            EXPECT_EQ(f.admits(a.level, a.target), a.admitted)
                << level_name(a.level) << " " << a.target;
        // max_level is the highest level any directive admits; for
        // "zyq=error,zyq_desk_v2=debug,...=off,info" that is Debug.
        EXPECT_EQ(f.max_level(), c.max_level);
    }
}

// parse_strict rejects the whole string if any piece is invalid, such as an unknown level or a
// target containing a space. parse_lenient drops only the bad pieces, keeps the others in their
// order, and turns a bare level into a directive with an empty target.
TEST(LogFilter, StrictAndLenientParsing) {
    EXPECT_EQ(Filter::parse_strict("zyq_desk_v2=debug,bogus=level"), std::nullopt);
    EXPECT_EQ(Filter::parse_strict("a b=info"), std::nullopt);
    const Filter lenient = Filter::parse_lenient("zyq_desk_v2=debug,bogus=level,info");
    EXPECT_EQ(lenient.directives(),
              (std::vector<Directive>{{"zyq_desk_v2", Level::Debug}, {"", Level::Info}}));
    // A later directive for the same target replaces the earlier one in place.
    auto strict = Filter::parse_strict("a=trace,b=info,a=error");
    ASSERT_TRUE(strict);
    EXPECT_EQ(strict->directives(),
              (std::vector<Directive>{{"a", Level::Error}, {"b", Level::Info}}));
    // Nothing matching means nothing admitted.
    EXPECT_FALSE(Filter::parse_strict("a=trace")->admits(Level::Error, "b"));
    // A default-constructed filter has no directives, so it admits nothing.
    EXPECT_EQ(Filter().max_level(), Level::Off);
}

// colours_enabled receives NO_COLOR's value; only a non-empty UTF-8 value turns colours off.
TEST(LogFilter, NoColorTurnsColoursOffOnlyWhenSetNonEmptyAndUtf8) {
    EXPECT_TRUE(colours_enabled(nullptr));
    EXPECT_TRUE(colours_enabled(""));
    EXPECT_FALSE(colours_enabled("1"));
    EXPECT_TRUE(colours_enabled("\xff"));
}

}  // namespace
}  // namespace zyq::log
