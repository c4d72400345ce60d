/*
 * Theme::current returns the theme of the innermost live Theme::With on this thread, or a default.
 * Destroying a With restores the previous theme, so scopes nest.
 */
#include "lattica/editor/theme.hpp"

namespace lattica {

namespace {
const Theme DEFAULT_THEME{};
thread_local const Theme* t_current = nullptr;
}  // namespace

const Theme& Theme::current() { return t_current ? *t_current : DEFAULT_THEME; }

Theme::With::With(const Theme& theme) : previous_(t_current) { t_current = &theme; }
Theme::With::~With() { t_current = previous_; }

}  // namespace lattica
