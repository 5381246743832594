// The ids of the message file STRINGRC.DAT: one name for each entry the
// program shows, with the way it is shown, which decides what its text may
// hold (a box line fits the 38 columns inside the frame, a label ends in a
// blank and fits its answers beside it, a format carries its "%s", a list
// closes with "\0"). RESCUE_MESSAGES(M) calls M(name, id, use, detail) once
// for every entry; the enum below and the check of the shipped file are both
// made from it, so an id used in the code is always one the file is checked
// for.
//
// detail: a label's answer list, a format's number of "%s", a list's number
// of answers, a screen line's column; otherwise 0.
#pragma once
#include <cstdint>

#define RESCUE_MESSAGES(M)                             \
  M(MSG_BLANK, 0, MESSAGE_BLANK, 0)                    \
  M(MSG_CD_NOT_READY, 1, MESSAGE_BOX_LINE, 0)          \
  M(MSG_INSERT_SETUP_CD, 2, MESSAGE_BOX_LINE, 0)       \
  M(MSG_TRY_AGAIN_LABEL, 100, MESSAGE_LABEL, 500)      \
  M(MSG_RESTART_LABEL, 101, MESSAGE_LABEL, 500)        \
  M(MSG_ANSWER_LABEL, 102, MESSAGE_LABEL, 500)         \
  M(MSG_SOURCE_LABEL, 103, MESSAGE_LABEL, 502)         \
  M(MSG_ABORT_LABEL, 104, MESSAGE_LABEL, 500)          \
  M(MSG_CHECKING_FILE, 200, MESSAGE_FORMAT, 1)         \
  M(MSG_FROM_SNAPSHOT, 201, MESSAGE_FORMAT, 1)         \
  M(MSG_COPYING, 202, MESSAGE_FORMAT, 2)               \
  M(MSG_WRITING_NEW, 203, MESSAGE_FORMAT, 1)           \
  M(MSG_CHECKING_IN_DIRECTORY, 204, MESSAGE_FORMAT, 2) \
  M(MSG_FILE_MISSING, 300, MESSAGE_STATUS, 0)          \
  M(MSG_BOOT_SECTION_STATUS, 301, MESSAGE_STATUS, 0)   \
  M(MSG_CDROM_SEARCH, 302, MESSAGE_STATUS, 0)          \
  M(MSG_RESTORING_REGISTRY, 303, MESSAGE_STATUS, 0)    \
  M(MSG_DISK_CHECK_STATUS, 304, MESSAGE_STATUS, 0)     \
  M(MSG_VIRUS_CHECK_STATUS, 305, MESSAGE_STATUS, 0)    \
  M(MSG_BOOT_FILES_STATUS, 306, MESSAGE_STATUS, 0)     \
  M(MSG_PUTTING_BACK, 307, MESSAGE_STATUS, 0)          \
  M(MSG_MSDOS_STATUS, 308, MESSAGE_STATUS, 0)          \
  M(MSG_FILE_REPLACED, 309, MESSAGE_STATUS, 0)         \
  M(MSG_RESTORING_SYSTEM_DAT, 310, MESSAGE_STATUS, 0)  \
  M(MSG_RESTORING_USER_DAT, 311, MESSAGE_STATUS, 0)    \
  M(MSG_NO_SCANNER, 400, MESSAGE_STATUS, 0)            \
  M(MSG_NO_CDROM, 401, MESSAGE_STATUS, 0)              \
  M(MSG_UNDER_WINDOWS, 402, MESSAGE_STDOUT, 0)         \
  M(MSG_ALREADY_WORKED, 403, MESSAGE_BOX_LINE, 0)      \
  M(MSG_REGISTRY_QUESTION_2, 404, MESSAGE_BOX_LINE, 0) \
  M(MSG_REGISTRY_QUESTION_3, 405, MESSAGE_BOX_LINE, 0) \
  M(MSG_MARKER_QUESTION_2, 406, MESSAGE_BOX_LINE, 0)   \
  M(MSG_MARKER_QUESTION_3, 407, MESSAGE_BOX_LINE, 0)   \
  M(MSG_MARKER_QUESTION_4, 408, MESSAGE_BOX_LINE, 0)   \
  M(MSG_BOOT_MISSING, 409, MESSAGE_STATUS, 0)          \
  M(MSG_BOOT_PRESENT, 410, MESSAGE_STATUS, 0)          \
  M(MSG_HIMEM_1, 411, MESSAGE_BOX_LINE, 0)             \
  M(MSG_HIMEM_2, 412, MESSAGE_BOX_LINE, 0)             \
  M(MSG_HIMEM_3, 413, MESSAGE_BOX_LINE, 0)             \
  M(MSG_HIMEM_4, 414, MESSAGE_BOX_LINE, 0)             \
  M(MSG_REGISTRY_FAILED, 415, MESSAGE_BOX_LINE, 0)     \
  M(MSG_SOURCE_QUESTION, 416, MESSAGE_BOX_LINE, 0)     \
  M(MSG_SOURCE_KEYS, 417, MESSAGE_BOX_LINE, 0)         \
  M(MSG_KEEP_QUESTION, 418, MESSAGE_BOX_LINE, 0)       \
  M(MSG_COPY_FROM_CD, 419, MESSAGE_BOX_LINE, 0)        \
  M(MSG_COPY_DIFFERS, 420, MESSAGE_BOX_LINE, 0)        \
  M(MSG_CD_RETRY, 421, MESSAGE_BOX_LINE, 0)            \
  M(MSG_PUT_IN_PLACE_ANYWAY, 422, MESSAGE_BOX_LINE, 0) \
  M(MSG_COPY_FROM_DISKETTES, 423, MESSAGE_BOX_LINE, 0) \
  M(MSG_DISKETTE_RETRY, 424, MESSAGE_BOX_LINE, 0)      \
  M(MSG_CANNOT_CHECK, 425, MESSAGE_BOX_LINE, 0)        \
  M(MSG_EXIT_BANNER, 426, MESSAGE_SCREEN_LINE, 2)      \
  M(MSG_TITLE, 427, MESSAGE_SCREEN_LINE, 1)            \
  M(MSG_INTRO, 428, MESSAGE_SCREEN_LINE, 5)            \
  M(MSG_STEP_1, 429, MESSAGE_SCREEN_LINE, 20)          \
  M(MSG_STEP_2, 430, MESSAGE_SCREEN_LINE, 20)          \
  M(MSG_STEP_3, 431, MESSAGE_SCREEN_LINE, 20)          \
  M(MSG_STEP_4, 432, MESSAGE_SCREEN_LINE, 20)          \
  M(MSG_NOTICE_LABEL, 433, MESSAGE_LABEL, 501)         \
  M(MSG_NOTHING_REPAIRED, 435, MESSAGE_BOX_LINE, 0)    \
  M(MSG_FINISHED, 436, MESSAGE_BOX_LINE, 0)            \
  M(MSG_RESTART_2, 437, MESSAGE_BOX_LINE, 0)           \
  M(MSG_RESTART_3, 438, MESSAGE_BOX_LINE, 0)           \
  M(MSG_RESTART_4, 439, MESSAGE_BOX_LINE, 0)           \
  M(MSG_RESTART_5, 440, MESSAGE_BOX_LINE, 0)           \
  M(MSG_MEDIUM_1, 441, MESSAGE_BOX_LINE, 0)            \
  M(MSG_MEDIUM_2, 442, MESSAGE_BOX_LINE, 0)            \
  M(MSG_MEDIUM_3, 443, MESSAGE_BOX_LINE, 0)            \
  M(MSG_MEDIUM_LABEL, 444, MESSAGE_LABEL, 501)         \
  M(MSG_ABORT_1, 445, MESSAGE_BOX_LINE, 0)             \
  M(MSG_ABORT_2, 446, MESSAGE_BOX_LINE, 0)             \
  M(MSG_UNDO_INTRO, 447, MESSAGE_SCREEN_LINE, 5)       \
  M(MSG_UNDO_STEP, 448, MESSAGE_SCREEN_LINE, 20)       \
  M(MSG_MOVING_LABEL, 449, MESSAGE_MOVE_LABEL, 0)      \
  M(MSG_NOT_ALL_REPAIRED, 450, MESSAGE_BOX_LINE, 0)    \
  M(MSG_NOT_REPAIRED_COUNT, 451, MESSAGE_FORMAT, 1)    \
  M(MSG_RECOVERED_1, 452, MESSAGE_BOX_LINE, 0)         \
  M(MSG_RECOVERED_2, 453, MESSAGE_BOX_LINE, 0)         \
  M(MSG_RECOVERED_COUNT, 454, MESSAGE_FORMAT, 1)       \
  M(MSG_FOREIGN_JOURNAL, 455, MESSAGE_BOX_LINE, 0)     \
  M(MSG_FOREIGN_KEPT, 456, MESSAGE_BOX_LINE, 0)        \
  M(MSG_FOREIGN_NAME, 457, MESSAGE_FORMAT, 1)          \
  M(MSG_USER_FILE_KEPT, 458, MESSAGE_FORMAT, 1)        \
  M(MSG_NOT_PUT_BACK_NAMES, 459, MESSAGE_FORMAT, 1)    \
  M(MSG_NOT_ALL_PUT_BACK, 460, MESSAGE_BOX_LINE, 0)    \
  M(MSG_MARKS_FAILED, 461, MESSAGE_BOX_LINE, 0)        \
  M(MSG_RECOVERY_FAILED, 462, MESSAGE_BOX_LINE, 0)     \
  M(MSG_YES_NO, 500, MESSAGE_LIST, 2)                  \
  M(MSG_OK, 501, MESSAGE_LIST, 1)                      \
  M(MSG_SOURCES, 502, MESSAGE_LIST, 2)

// How an entry is shown.
enum MessageUse : uint8_t {
  MESSAGE_BLANK,        // id 0: the empty text (a blank box line)
  MESSAGE_BOX_LINE,     // a line of a box, from column 22
  MESSAGE_LABEL,        // a prompt label, followed by the answers of a list
  MESSAGE_STATUS,       // a plain status line on row 24
  MESSAGE_FORMAT,       // a status format with "%s" conversions
  MESSAGE_LIST,         // an answer list: answers closed by "\0"
  MESSAGE_SCREEN_LINE,  // a line of the progress or exit screen
  MESSAGE_STDOUT,       // printed on standard output
  MESSAGE_MOVE_LABEL,   // the undo's label; the path follows at column 10
};

enum : int16_t {
#define RESCUE_MESSAGE_ID(name, id, use, detail) name = id,
  RESCUE_MESSAGES(RESCUE_MESSAGE_ID)
#undef RESCUE_MESSAGE_ID
};
