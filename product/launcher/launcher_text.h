// The launcher's user text identifiers, registered with their English
// defaults before the entry point runs. User text data for the user's
// language may replace any of them.
#pragma once

namespace sm {

extern const char16_t* const error_administrator_required;
extern const char16_t* const error_corrupt_or_incomplete_media;  // %1 own executable path
extern const char16_t* const error_corrupt_title;
extern const char16_t* const error_extracting_media;  // %1 own executable path, %2 extraction folder
extern const char16_t* const error_extracting_title;
extern const char16_t* const error_embedded_command_failed;  // %1 command line, %2 error code
// The progress window: its title, button and elapsed time line while it
// verifies, its title and line while it extracts, and its Cancel button.
extern const char16_t* const verify_title;
extern const char16_t* const verify_skip_button;
extern const char16_t* const verify_elapsed_time;
extern const char16_t* const extract_title;
extern const char16_t* const extract_text;
extern const char16_t* const progress_cancel_button;
// Registered for translators; no step of the run looks them up.
extern const char16_t* const locale_decimal;
extern const char16_t* const locale_neg_format;
extern const char16_t* const locale_thous_grouping;
extern const char16_t* const locale_thous_sep;
extern const char16_t* const locale_time_sep;

}  // namespace sm
