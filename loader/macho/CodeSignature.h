// The code signature: the code directory's hash of every page of the image, checked
// against the pages themselves, as an Apple-silicon Mac checks them before it runs them.
#pragma once

#include <string>

#include "Image.h"
#include "Status.h"

namespace kestova::loader::macho {

// Checks the image's signature. Failed, with the reason, when it is damaged, does not
// cover the whole image, or a page does not match its hash. The certificates of a
// non-ad-hoc signature are not looked at: there is no trust store here.
Status verifyCodeSignature(const Image& image);

}  // namespace kestova::loader::macho
