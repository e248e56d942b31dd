#pragma once

namespace zel {

// The English dialog copy built into this library, as JSON text: the last fallback when the
// UI library's package cannot be read.
const char* GetBuiltInDialogCopyText();

// The fixed texts and addresses of the older dialog keys.
extern const char* const kDialogLearnMoreText;
extern const char* const kDialogPrivacyText;
extern const char* const kDialogLearnMoreUrl;
extern const char* const kDialogPrivacyUrl;
// "DialogCheckBox" when the copy has no first consent option.
extern const char* const kDialogParticipationText;

}  // namespace zel
