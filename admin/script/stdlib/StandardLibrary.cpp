/*
 * Installs the script language's built-in functions on an engine by calling four libraries in
 * turn: conversions, strings, containers and functional helpers.
 */
#include "admin/script/stdlib/StandardLibrary.h"

#include "admin/script/stdlib/ContainerLibrary.h"
#include "admin/script/stdlib/ConversionLibrary.h"
#include "admin/script/stdlib/FunctionalLibrary.h"
#include "admin/script/stdlib/StringLibrary.h"

namespace script {

void StandardLibrary::install(Engine& engine)
{
    ConversionLibrary::install(engine);
    StringLibrary::install(engine);
    ContainerLibrary::install(engine);
    FunctionalLibrary::install(engine);
}

} // namespace script
