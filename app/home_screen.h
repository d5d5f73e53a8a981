#pragma once

class QWidget;

namespace zorvik {

// The first screen of the root component; the sign-in gate takes this place.
QWidget* createHomeScreen();

}  // namespace zorvik
