/*
 * Sets up the built-in script functions by passing one registrar to the four library installers in
 * turn; it keeps no state itself.
 */
#include "script/stdlib/StandardLibrary.h"

#include "script/stdlib/ContainerLibrary.h"
#include "script/stdlib/ConversionLibrary.h"
#include "script/stdlib/FunctionalLibrary.h"
#include "script/stdlib/StringLibrary.h"

namespace script {

void StandardLibrary::install(Registrar& engine)
{
    ConversionLibrary::install(engine);
    StringLibrary::install(engine);
    ContainerLibrary::install(engine);
    FunctionalLibrary::install(engine);
}

} // namespace script
