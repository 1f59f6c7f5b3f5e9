// Sentences in the user's terms for the library's error texts.
#pragma once

namespace graniq {

// The advice for an error text of the analysis or of the companion interface:
// what to change (an option, the scan) so that the call succeeds; "" when the
// text is not one a user can cause or is null. Static text.
const char* explainError(const char* library_error);

}  // namespace graniq
