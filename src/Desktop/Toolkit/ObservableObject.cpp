#include "Desktop/Toolkit/ObservableObject.hpp"
