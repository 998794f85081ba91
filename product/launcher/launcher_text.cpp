#include "launcher/launcher_text.h"

#include "usertext/usertext.h"

namespace sm {

const char16_t* const error_administrator_required =
    UserTextRegister(u"error_administrator_required", "This program must be run by an administrator.\n");
const char16_t* const error_corrupt_or_incomplete_media =
    UserTextRegister(u"error_corrupt_or_incomplete_media",
                     "The file \"%1\" is incomplete, corrupt, or missing additional part files.\n");
const char16_t* const error_corrupt_title = UserTextRegister(u"error_corrupt_title", "Media Corrupt or Incomplete");
const char16_t* const error_extracting_media =
    UserTextRegister(u"error_extracting_media",
                     "Unable to extract contents of \"%1\" to \"%2\".\nCheck permissions and available free space.\n");
const char16_t* const error_extracting_title = UserTextRegister(u"error_extracting_title", "Extraction Failed");
const char16_t* const error_embedded_command_failed =
    UserTextRegister(u"error_embedded_command_failed", "ERROR: %2 Unable to execute command \"%1\".");
const char16_t* const verify_title = UserTextRegister(u"verify_title", "Verifying Media");
const char16_t* const verify_skip_button = UserTextRegister(u"verify_skip_button", "Skip");
const char16_t* const verify_elapsed_time = UserTextRegister(u"verify_elapsed_time", "Elapsed time:");
const char16_t* const extract_title = UserTextRegister(u"extract_title", "Extracting Media");
const char16_t* const extract_text =
    UserTextRegister(u"extract_text", "Copying the files of the media to a temporary folder.");
const char16_t* const progress_cancel_button = UserTextRegister(u"progress_cancel_button", "Cancel");
const char16_t* const locale_decimal = UserTextRegister(u"locale_decimal", ".");
const char16_t* const locale_neg_format = UserTextRegister(u"locale_neg_format", "-%1");
const char16_t* const locale_thous_grouping = UserTextRegister(u"locale_thous_grouping", "3;0");
const char16_t* const locale_thous_sep = UserTextRegister(u"locale_thous_sep", ",");
const char16_t* const locale_time_sep = UserTextRegister(u"locale_time_sep", ":");

}  // namespace sm
