#include "app/success_sound.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

namespace tarv {

void CSuccessSound::Play() {
    ++m_nRequests;
    // Without an audio device there is nothing to play to: skip it.
    if (QMediaDevices::audioOutputs().isEmpty()) {
        return;
    }
    if (m_pEffect == nullptr) {
        m_pEffect = new QSoundEffect(m_pOwner);
        m_pEffect->setSource(QUrl(QStringLiteral("qrc:/success.wav")));
    }
    m_pEffect->play();
}

}  // namespace tarv
