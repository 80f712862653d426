#include "app/application.h"
#include "testenvironment.h"

#include <gtest/gtest.h>
#include <QApplication>

int main(int argc, char **argv)
{
    lyrobin::test::prepareHeadlessEnvironment();
    lyrobin::prepareProcessEnvironment();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    lyrobin::installFontSubstitutions();
    lyrobin::useOwnPalette(); // as the program: the skin's colours whatever the desktop's theme
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
