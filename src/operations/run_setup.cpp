/*
 * Copies the run context's folders, action, SSL and crypto settings and settings-file list into
 * setup::DadosExecucao field by field, so the engine set-up reads only this copy.
 */
#include "operations/run_setup.h"

namespace nordel::operations {

setup::DadosExecucao DadosDaExecucao(const launch::RunContext& ctx) {
    setup::DadosExecucao d;
    d.vgDrive = ctx.vgDrive;
    d.vgDirFirma = ctx.vgDirFirma;
    d.vgDirBase = ctx.vgDirBase;
    d.vgDirExe = ctx.vgDirExe;
    d.vgDirReport = ctx.vgDirReport;
    d.acao = ctx.acao;
    d.caminhoFirma = ctx.caminhoFirma;
    d.caminhoXML = ctx.caminhoXML;
    d.caminhoPDF = ctx.caminhoPDF;
    d.caminhoEvento = ctx.caminhoEvento;
    d.caminhoEnviados = ctx.caminhoEnviados;
    d.caminhoLog = ctx.caminhoLog;
    d.vgbSSLType = ctx.vgbSSLType;
    d.vgbCripto = ctx.vgbCripto;
    d.arquivos = ctx.settingsFiles();
    return d;
}

}  // namespace nordel::operations
