#pragma once

#include <cstddef>

// A strict well-formedness check of XML text, run before the framework's reader sees a saved
// state: that reader hangs or misreads on some malformed text, while well-formed text it reads
// as intended. An optional XML declaration, elements, attributes (quoted values without '<'),
// character and entity references, comments and CDATA sections are accepted; one root element,
// every tag closed in order, and elements nested at most 16 deep.
bool isWellFormedXml(const char* text, std::size_t numBytes) noexcept;
