/*
 * Holds the fixed English texts of the consent dialog as constants with static lifetime, so
 * callers must not free them. The header has to be included here: its extern declarations give the
 * const pointers external linkage, which they would otherwise lack.
 */
#include "policy/BuiltInDialogCopy.h"

namespace zel {

const char* const kDialogLearnMoreText = "Learn more";
const char* const kDialogPrivacyText = "Privacy statement";
const char* const kDialogLearnMoreUrl = "https://www.veridane.com/zelsdk/product-improvement";
// The same address stands in the richText link below, so a change has to be made in both places.
const char* const kDialogPrivacyUrl = "https://www.veridane.com/legal/privacy";
const char* const kDialogParticipationText =
    "Yes, I want to help improve Veridane products by sending usage data.";

// In the raw string, the backslashes before the href quotes reach the JSON parser, which needs
// them. A closing parenthesis followed directly by a quote would end the literal early.
const char* GetBuiltInDialogCopyText() {
  return R"({
    "title": "Help us improve our products",
    "subtitle": "Your data choices",
    "richText": "Veridane collects data about how you use this product.<br/>You decide below what this data may be used for. You can change your choices at any time in the product's settings.<br/><a href=\"https://www.veridane.com/legal/privacy\">Privacy statement</a>",
    "okButtonText": "OK",
    "selectAllText": "Select all",
    "copies": [
        {
            "consentId": "TOLV_PUD_CONTRACTUAL_NECESSITY_DESKTOP",
            "consentName": "Data needed to provide the service",
            "consentText": "Usage data that is required to provide, secure and license the product you use.",
            "order": 1
        },
        {
            "consentId": "TOLV_PUD_OPTIMIZATION_IMPROVEMENT_DESKTOP",
            "consentName": "Product improvement",
            "consentText": "Use of my individual usage data to improve Veridane products and to develop new offerings.",
            "order": 2
        },
        {
            "consentId": "TOLV_PUD_GO_TO_MARKET_DESKTOP",
            "consentName": "Personalised offers",
            "consentText": "Use of my individual usage data to show me offers and information that suit how I work.",
            "order": 3
        }
    ],
    "locale": "en"
})";
}

}  // namespace zel
