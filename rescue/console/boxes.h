// Message boxes and the answer prompt.
#pragma once
#include <cstdint>

// The number of the answer chosen, or -1 when a text could not be loaded.
int16_t AskBox(int16_t line1, int16_t line2, int16_t line3, int16_t line4,
               int16_t line5, int16_t label, int16_t answers);
// 1 when the first answer of the yes/no list (yes) was chosen.
int16_t ConfirmBox(int16_t line1, int16_t line2, int16_t line3, int16_t line4,
                   int16_t line5, int16_t label);
int16_t ChooseAnswer(int16_t row, int16_t col, const char* label,
                     const char* list);
