// Value (float) channels, family {BE69CCC4-CFC1-4362-AC81-767D199BBFC3}.
// Lives in its own library, named after the family GUID.
#pragma once

#include "OrvChannel.h"

class Kel_FloatChannel : public Orv_Channel {
public:
    // Carries the value type record (type and family the value family GUID)
    // until the engine gives the channel the record of its own type.
    Kel_FloatChannel();
    Kel_FloatChannel(const Kel_FloatChannel& other);
    Kel_FloatChannel& operator=(const Kel_FloatChannel& other);
    ~Kel_FloatChannel() override;

    bool SaveChannel(OrvFileSaver& saver) override;
    bool LoadChannel(OrvFileLoader& loader, Orv_ChannelGroup* group) override;
    ChannelFeedback* GetFeedbackClass() override;

    // --- own virtual operations, in order ---
    virtual float GetFloat();
    virtual float GetOldFloat();
    virtual void SetFloat(float value);
    virtual float GetDefaultFloat();
    virtual void SetDefaultFloat(float value);
    virtual bool GetDefaultFloatSetting();
    virtual void SetDefaultFloatSetting(bool setting);

protected:
    // The stored value, written by derived channels.
    float floatValue = 0.0f;
    float oldFloatValue = 0.0f;
    float defaultFloatValue = 0.0f;
    bool defaultFloatSetting = false;
};
