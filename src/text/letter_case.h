// The case of the Latin letters whose capital is their small letter drawn
// taller (c o s u v w x z), told by their height on the page.
#pragma once

#include "text/grey_picture.h"
#include "text/recognise.h"

// An engine reading small lettering (360p at a high CRF, upscaled) often
// reads such a letter as its capital mid-word or mid-sentence ("Because
// Walking", "Swimming"): the shapes are the same and only the height tells
// them apart. This measures each symbol on `page` (0 ink, 255 paper) as the
// piece of ink (8-connected) whose middle lies nearest the middle of the
// columns the engine read it from, and within them: engines give a symbol's
// columns only roughly, and a column range cuts into its neighbours. When
// the line holds at least two small letters of an unmistakable shape
// (a e m n r) to give its x-height, a capital C O S U V W X Z whose piece is
// no taller than the x-height and a sixth becomes its small letter. A
// capital stands at least a third taller than the x-height in the fonts
// subtitles use (0.73 against 0.55 em in DejaVu Sans, 0.72 against 0.52 in
// Liberation Sans). The text
// and its symbols are changed together; a line whose symbols do not spell
// its text (spaces aside) is left as it is, and so is every other letter.
void fixLetterCase(OcrLine& line, const GreyPicture& page);
