#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

// The domain's closed sets of values. Code passes these enums around; the words they are stored
// and logged under appear only where a value crosses an edge: the settings file, JSON records
// and log lines (`word_of`, `from_word`). Display texts come from the text keys, never from the
// stored words.
namespace mq::core {

// The busy state of the main window.
enum class BusyState {
    idle,
    precheck_running,
    check_running,
    stopping,
    update_running,
    shutdown_pending
};

// The check level.
enum class CheckMode { integrity, full };

// The stages of a check, as a stage update names them.
enum class CheckStage { integrity, full, diagnostic };

// How a check runs: the plain check or the diagnostic run.
enum class RunMode { standard, diagnose };

// The CPU mode of the tool processes: their priority and thread counts.
enum class CpuMode { gentle, balanced, high };

// The look of the windows.
enum class Design { dark, plex, windows_classic };

// Which picture the preview prefers; `off` exists only as a display choice.
enum class PreviewMode { off, standard, poster, thumbnail, automatic, slideshow };

template <typename E>
struct DomainWords;  // one specialisation per enum: `table`, every value once, in enum order

template <>
struct DomainWords<BusyState> {
    static constexpr std::array<std::pair<BusyState, std::string_view>, 6> table{{
        {BusyState::idle, "idle"},
        {BusyState::precheck_running, "precheck_running"},
        {BusyState::check_running, "check_running"},
        {BusyState::stopping, "stopping"},
        {BusyState::update_running, "update_running"},
        {BusyState::shutdown_pending, "shutdown_pending"},
    }};
};

template <>
struct DomainWords<CheckMode> {
    static constexpr std::array<std::pair<CheckMode, std::string_view>, 2> table{{
        {CheckMode::integrity, "integrity"},
        {CheckMode::full, "full"},
    }};
};

template <>
struct DomainWords<CheckStage> {
    static constexpr std::array<std::pair<CheckStage, std::string_view>, 3> table{{
        {CheckStage::integrity, "integrity"},
        {CheckStage::full, "full"},
        {CheckStage::diagnostic, "diagnostic"},
    }};
};

template <>
struct DomainWords<RunMode> {
    static constexpr std::array<std::pair<RunMode, std::string_view>, 2> table{{
        {RunMode::standard, "standard"},
        {RunMode::diagnose, "diagnose"},
    }};
};

// The stored CPU-mode words are German in every language; users see the texts of the keys
// cpu_mode_gentle, cpu_mode_balanced and cpu_mode_high.
template <>
struct DomainWords<CpuMode> {
    static constexpr std::array<std::pair<CpuMode, std::string_view>, 3> table{{
        {CpuMode::gentle, "Schonend"},
        {CpuMode::balanced, "Ausgeglichen"},
        {CpuMode::high, "High-Performance"},
    }};
};

template <>
struct DomainWords<Design> {
    static constexpr std::array<std::pair<Design, std::string_view>, 3> table{{
        {Design::dark, "design_dark"},
        {Design::plex, "plex"},
        {Design::windows_classic, "windows_classic"},
    }};
};

template <>
struct DomainWords<PreviewMode> {
    static constexpr std::array<std::pair<PreviewMode, std::string_view>, 6> table{{
        {PreviewMode::off, "off"},
        {PreviewMode::standard, "standard"},
        {PreviewMode::poster, "poster"},
        {PreviewMode::thumbnail, "thumbnail"},
        {PreviewMode::automatic, "auto"},
        {PreviewMode::slideshow, "slideshow"},
    }};
};

// The stored word of a value.
template <typename E>
constexpr std::string_view word_of(E value) {
    for (const auto& [v, word] : DomainWords<E>::table)
        if (v == value) return word;
    return {};
}

// The value stored under exactly this word; nothing for any other text (callers trim and pick
// their default at the edge, as each setting prescribes).
template <typename E>
constexpr std::optional<E> from_word(std::string_view word) {
    for (const auto& [v, w] : DomainWords<E>::table)
        if (w == word) return v;
    return std::nullopt;
}

// The value for a word, or `fallback` when the word names none.
template <typename E>
constexpr E from_word_or(std::string_view word, E fallback) {
    return from_word<E>(word).value_or(fallback);
}

// Every value of an enum, in its order.
template <typename E>
constexpr auto all_values() {
    std::array<E, DomainWords<E>::table.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = DomainWords<E>::table[i].first;
    return out;
}

// Each table lists every value once, in enum order, up to the last value named here.
namespace domain_detail {
template <typename E, E last>
constexpr bool complete() {
    const auto& t = DomainWords<E>::table;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (static_cast<std::size_t>(t[i].first) != i) return false;
    return static_cast<std::size_t>(last) + 1 == t.size();
}
}  // namespace domain_detail
static_assert(domain_detail::complete<BusyState, BusyState::shutdown_pending>());
static_assert(domain_detail::complete<CheckMode, CheckMode::full>());
static_assert(domain_detail::complete<CheckStage, CheckStage::diagnostic>());
static_assert(domain_detail::complete<RunMode, RunMode::diagnose>());
static_assert(domain_detail::complete<CpuMode, CpuMode::high>());
static_assert(domain_detail::complete<Design, Design::windows_classic>());
static_assert(domain_detail::complete<PreviewMode, PreviewMode::slideshow>());

}  // namespace mq::core
