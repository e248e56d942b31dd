#pragma once

#include "foundation/Types.h"

namespace zel::test {

// Consent "preferences" and the status they give.
struct ConsentStatusCase {
  const char* preferences;
  u32 status;
};

inline constexpr ConsentStatusCase kConsentStatusCases[] = {
    {R"([{"consentId":"A","optIn":true},{"consentId":"B","optIn":false},
         {"consentId":"C","optIn":null}])",
     0},
    {R"([{"consentId":"A","optIn":false},{"consentId":"B","optIn":true}])", 0},
    {R"([{"consentId":"A","optIn":false},{"consentId":"B","optIn":null}])", 4},
    {R"([{"consentId":"A","optIn":null},{"consentId":"B","optIn":null}])", 11},
    // No entry: not ready.
    {R"([])", 10},
    // A missing "optIn" counts as null.
    {R"([{"consentId":"A"},{"consentId":"B","optIn":null}])", 11},
    {R"([{"consentId":"A"},{"consentId":"B","optIn":false}])", 4},
    // Only the JSON boolean true opts in.
    {R"([{"consentId":"A","optIn":"true"}])", 4},
    {R"([{"consentId":"A","optIn":"false"}])", 4},
    {R"([{"consentId":"A","optIn":1}])", 4},
    {R"([{"consentId":"A","optIn":{"x":1}}])", 4},
    {R"([{"consentId":"A","optIn":[true]}])", 4},
    {R"([{"consentId":"A","optIn":"yes"},{"consentId":"B","optIn":null}])", 4},
};

}  // namespace zel::test
