#pragma once
/// @file
/// Everything of the library in one include.

/// @namespace vennick
/// The project's namespace; the library is all in vennick::dat.

/// @namespace vennick::dat
/// The reader of the portal data archive: DatDatabase opens an archive and
/// reads its files, the record types parse them, and DatError and ReadError
/// say what went wrong.
///
/// Errors are values (std::expected); see \ref errors "error handling".

#include "vennick/dat/bytes.hpp"
#include "vennick/dat/chain_blocks.hpp"
#include "vennick/dat/chain_overlap.hpp"
#include "vennick/dat/database.hpp"
#include "vennick/dat/error.hpp"
#include "vennick/dat/field_readers.hpp"
#include "vennick/dat/field_span.hpp"
#include "vennick/dat/file_entry.hpp"
#include "vennick/dat/file_map.hpp"
#include "vennick/dat/file_reader.hpp"
#include "vennick/dat/lrs.hpp"
#include "vennick/dat/portal_path.hpp"
#include "vennick/dat/reader.hpp"
#include "vennick/dat/record.hpp"
#include "vennick/dat/record_type.hpp"
#include "vennick/dat/string_limit.hpp"
#include "vennick/dat/text_decode.hpp"
