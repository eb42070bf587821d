#pragma once

// What the web-process extension tells the application about the documents of each page, so
// that the core can tell who stands behind a page's request. Both sides include this file;
// neither includes the other's headers.

namespace pelmora::gtk::documents_protocol {

// Page to view, each time the documents of the page may have changed (a document starts in any
// of its frames, a frame goes, the top frame commits): the origin of every document the page
// holds, its top document first, then its frames' in tree order; an empty string for a document
// whose origin the top document may not read (one of another origin). An empty list when the
// extension could not look. Sent before any script of a starting document runs, on the same
// channel as the page's later requests, so the view always has it first.
inline constexpr const char* ORIGINS = "pelmora:origins";
inline constexpr const char* ORIGINS_SIGNATURE = "as";

}  // namespace pelmora::gtk::documents_protocol
