"""Ids of the files make_test_archives.cpp writes into records.dat.

One record of each type of the library's registry: under the type's one id,
or the first id after the start of its range."""

import vennick_dat as vd

#: (type name, id mask, id value) of each record type, in registry order.
RECORD_RULES = [tuple(rule) for rule in vd._core._record_type_rules()]
#: The id of each record type's file, by type name.
RECORD_IDS = {name: value if mask == 0xFFFFFFFF else value + 1 for name, mask, value in RECORD_RULES}

RENDER_TEXTURE = RECORD_IDS["RenderTexture"]
QUALITY_FILTER = RECORD_IDS["QualityFilter"]
TABOO_TABLE = RECORD_IDS["TabooTable"]
NAME_FILTER_TABLE = RECORD_IDS["NameFilterTable"]
BAD_DATA = RECORD_IDS["BadData"]
FRAGMENTED = 0x01000001
COMPRESSED = 0x01000002
EMPTY = 0x01000003
FLAGGED = 0x01000004  # bit_flags 0x10: not compressed
PLAIN_FILES = (FRAGMENTED, COMPRESSED, EMPTY, FLAGGED)
RECORDS = tuple(RECORD_IDS.values())


def record_class(file_id: int) -> type | None:
    """The record class the registry's rules give `file_id`, or None."""
    return next((getattr(vd, name) for name, mask, value in RECORD_RULES if file_id & mask == value), None)
