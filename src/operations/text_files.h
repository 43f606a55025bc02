#pragma once
// The text files the operations keep (raw answers, query results): written
// whole or not at all, as the suite's other programs expect to find them.
#include <string>

namespace nordel::operations {

// Creates the folder when missing; writes nothing for an empty or blank
// text; otherwise writes UTF-8 with the byte-order mark, atomically, and
// marks the file read-only. False when the file could not be written.
bool GravarArquivoTexto(const std::string& caminho, const std::string& texto);

// The file as it is on disk (name found without regard to case); "" when
// there is no such regular file.
std::string ArquivoExistente(const std::string& caminho);

// Copies a file to a folder when the folder lacks it, never overwriting
// (names compared without regard to case). True when the target exists afterwards.
bool CopiarSeFaltar(const std::string& arquivo, const std::string& pastaDestino);

}  // namespace nordel::operations
