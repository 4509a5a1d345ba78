// The strip above the output view that searches it: a field and the
// Previous, Next and Done buttons, in that child order. The shell places
// and wires them; the bar only draws itself.
#pragma once

#include <FL/Fl_Group.H>

class Fl_Input;

class FindBar : public Fl_Group {
public:
    FindBar(int x, int y, int w, int h);
    void draw() override;
    // Colours the bar, field and buttons in the current theme.
    void restyle();
    Fl_Input *field() const;
};
