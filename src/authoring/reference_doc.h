#pragma once

#include <string>

namespace lantern {

// The patch-format reference generated from the parameter catalogue and the patch vocabularies,
// as Markdown: unit types, every parameter of every type, route sources, generators, envelope
// curves and bus signals.
std::string patchReference();

// The first and last line of the generated part of docs/patch-format.md.
extern const char* const REFERENCE_BEGIN;
extern const char* const REFERENCE_END;

// `document` with its generated part replaced by patchReference(). Throws std::runtime_error
// when the document lacks the two marker lines.
std::string withPatchReference(const std::string& document);

}  // namespace lantern
